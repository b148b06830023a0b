#pragma once
// Diskette images of the fixture's diskettes, made with mkfs.fat and filled with one mcopy -m of
// the diskette directory's files, every file dated the same moment. Header only, so that the
// tests and the benchmarks share it. Never made or read with the program's own code.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shell_text.h"

namespace diskette_images {

// One diskette format: its size, the mkfs.fat options that lay it out, and whether the image
// keeps its parameter block (a DOS 1.x diskette has its boot sector's bytes 11 to 61 blanked
// after it is filled).
struct Format {
  const char* name;
  unsigned kilobytes;
  const char* options;
  bool parameter_block;
};

// The diskette formats a user may hold, from the smallest to the largest.
inline constexpr Format Formats[] = {
    {"160 KB DOS 1.x", 160, "-s 1 -r 64 -M 0xFE -g 1/8", false},
    {"360 KB", 360, "", true},
    {"720 KB", 720, "", true},
    {"1.2 MB", 1200, "", true},
    {"1.44 MB", 1440, "", true},
    {"DMF 1.68 MB", 1680, "-g 2/21 -s 4 -r 16 -M 0xF0", true},
    {"2.88 MB", 2880, "", true},
};

// The other standard PC diskette formats, all DOS 1.x ones, for the tests that read every
// standard format: with Formats, every one there is.
inline constexpr Format OtherDos1Formats[] = {
    {"180 KB DOS 1.x", 180, "-s 1 -r 64 -M 0xFC -g 1/9", false},
    {"320 KB DOS 1.x", 320, "-s 2 -r 112 -M 0xFF -g 2/8", false},
    {"360 KB DOS 1.x", 360, "-s 2 -r 112 -M 0xFD -g 2/9", false},
};

using shell_text::run_quietly;
using shell_text::shell_quoted;

/// Makes an image of the format at image holding the plain files of directory, under the names
/// they have there (mtools gives a long name a short one, as DOS would), each with the FAT date
/// and time of seconds since the epoch in UTC. Subdirectories are copied with their files.
inline bool image_of_directory(const std::string& directory, const std::string& image,
                               const Format& format, std::int64_t seconds) {
  namespace fs = std::filesystem;
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  std::error_code ignored;
  fs::remove(image, ignored);
  if (!run_quietly("mkfs.fat -C " + std::string(format.options) + " " + shell_quoted(image) + " " +
                   std::to_string(format.kilobytes)))
    return false;
  // mcopy -m keeps each host file's time, written as the time of day in UTC.
  std::string sources;
  for (const auto& entry : fs::directory_iterator(directory))
    sources += " " + shell_quoted(entry.path());
  if (sources.empty()) return true;
  const std::string stamp = "@" + std::to_string(seconds);
  if (!run_quietly("find " + shell_quoted(directory) + " -exec touch -d " + stamp + " {} +") ||
      !run_quietly("TZ=UTC mcopy -s -m -o -i " + shell_quoted(image) + sources + " ::"))
    return false;
  if (!format.parameter_block) {
    // dd keeps the rest of the image: only the parameter block is blanked.
    if (!run_quietly("dd if=/dev/zero of=" + shell_quoted(image) +
                     " bs=1 seek=11 count=51 conv=notrunc"))
      return false;
  }
  return true;
}

/// Images of every diskette directory, named diskette1.img and so on in the folder; the paths,
/// or an empty list when one could not be made.
inline std::vector<std::string> images_of_diskettes(const std::vector<std::string>& diskettes,
                                                    const std::string& folder, const Format& format,
                                                    std::int64_t seconds) {
  std::vector<std::string> images;
  for (std::size_t d = 0; d < diskettes.size(); ++d) {
    const std::string image = folder + "/diskette" + std::to_string(d + 1) + ".img";
    if (!image_of_directory(diskettes[d], image, format, seconds)) return {};
    images.push_back(image);
  }
  return images;
}

}  // namespace diskette_images
