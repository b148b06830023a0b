#pragma once
// Fixed-disk images for the writer's tests, made with truncate, sfdisk, mkfs.fat, mmd and mcopy,
// and judged with mtools and fsck.fat alone: what a file holds, what a directory lists, and
// whether the file system is sound.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fat_images.h"
#include "test_support.h"

namespace fixed_disks {

using fat_images::run;
using fat_images::shell_quoted;

// One kind of disk: how it is made and where its volume lies.
struct DiskKind {
  const char* name;
  unsigned megabytes;
  const char* partitions;  // sfdisk script, or "" for a disk without a partition table
  const char* options;     // mkfs.fat options
  unsigned start;          // sector of the volume
  bool vhd;                // a fixed VHD footer follows the data
};

inline constexpr DiskKind Fat16Mbr = {"MBR with FAT16",    8,    "start=2048, type=6\n",
                                      "-F 16 -s 1 -S 512", 2048, false};
inline constexpr DiskKind Fat32Mbr = {"MBR with FAT32",    36,   "start=2048, type=c\n",
                                      "-F 32 -s 1 -S 512", 2048, false};
inline constexpr DiskKind Superfloppy = {
    "FAT16 without a partition table", 8, "", "-F 16 -s 1 -S 512", 0, false};
inline constexpr DiskKind SmallFat16Mbr = {
    "small MBR disk with FAT16", 4, "start=2048, type=6\n", "-F 16 -s 1 -S 512", 2048, false};
inline constexpr DiskKind Fat32Superfloppy = {
    "FAT32 without a partition table", 34, "", "-F 32 -s 1 -S 512", 0, false};
inline constexpr DiskKind Fat16Vhd = {"fixed VHD of an MBR disk with FAT16",
                                      8,
                                      "start=2048, type=e\n",
                                      "-F 16 -s 1 -S 512",
                                      2048,
                                      true};

/// The 512-byte footer of a fixed VHD: its cookie, some identity bytes, disk type 2 (fixed).
inline std::string fixed_vhd_footer() {
  std::string footer = fat_images::sample_bytes(512, 77);
  footer.replace(0, 8, "conectix");
  footer.replace(60, 4, std::string("\0\0\0\2", 4));
  return footer;
}

/// Makes an empty disk of the kind; true when every tool succeeded.
inline bool make_disk(const std::string& image, const DiskKind& kind,
                      const std::string& extra_options = "") {
  fat_images::allow_any_geometry();
  if (!run("truncate -s " + std::to_string(kind.megabytes) + "M " + shell_quoted(image)))
    return false;
  if (*kind.partitions != '\0' &&
      !run("printf " + shell_quoted(std::string("label: dos\n") + kind.partitions) +
           " | sfdisk -q " + shell_quoted(image)))
    return false;
  const unsigned kilobytes = (kind.megabytes * 2048 - kind.start) / 2;
  if (!run("mkfs.fat " + std::string(kind.options) + " " + extra_options +
           " --offset=" + std::to_string(kind.start) + " " + shell_quoted(image) + " " +
           std::to_string(kilobytes)))
    return false;
  if (kind.vhd) std::ofstream(image, std::ios::app | std::ios::binary) << fixed_vhd_footer();
  return true;
}

/// The image as mtools names the volume in it.
inline std::string at_volume(const std::string& image, const DiskKind& kind) {
  return image + "@@" + std::to_string(std::uint64_t{kind.start} * 512);
}

/// Makes a directory in the volume.
inline bool make_directory(const std::string& image, const DiskKind& kind,
                           const std::string& dos_path) {
  return run("mmd -i " + shell_quoted(at_volume(image, kind)) + " " +
             shell_quoted("::" + dos_path));
}

/// Puts bytes into the volume under a DOS path (mcopy), long names and all.
inline bool put(const std::string& image, const DiskKind& kind, const std::string& dos_path,
                const std::string& bytes) {
  TempDir scratch;
  write_file(scratch / "source", bytes);
  return run("mcopy -o -i " + shell_quoted(at_volume(image, kind)) + " " +
             shell_quoted(scratch / "source") + " " + shell_quoted("::" + dos_path));
}

/// The bytes of a file in the volume as mcopy reads them, or "<missing>".
inline std::string get(const std::string& image, const DiskKind& kind,
                       const std::string& dos_path) {
  fat_images::allow_any_geometry();
  TempDir scratch;
  const std::string copy = scratch / "copy";
  const int status =
      std::system(("mcopy -n -i " + shell_quoted(at_volume(image, kind)) + " " +
                   shell_quoted("::" + dos_path) + " " + shell_quoted(copy) + " >/dev/null 2>&1")
                      .c_str());
  return status == 0 ? read_file(copy) : std::string("<missing>");
}

/// Whether bytes read back are the bytes expected; when not, the sizes and the first offset
/// where they differ, instead of the bytes themselves.
inline ::testing::AssertionResult same_bytes(const std::string& seen, const std::string& expected) {
  if (seen == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < seen.size() && at < expected.size() && seen[at] == expected[at]) ++at;
  return ::testing::AssertionFailure()
         << (seen == "<missing>" ? std::string("missing") : std::to_string(seen.size()) + " bytes")
         << " where " << expected.size() << " bytes were expected, first difference at offset "
         << at;
}

/// What a command prints on its standard output and error, and whether it exited 0.
struct Output {
  bool succeeded = false;
  std::string text;
};
inline Output capture(const std::string& command) {
  const shell_text::Captured run = shell_text::captured(command + " 2>&1");
  return {run.status == 0, run.output};
}

/// The files of the volume's directories copied out by one mcopy, by their DOS paths ("DIR/NAME").
inline std::map<std::string, std::string> get_all(const std::string& image, const DiskKind& kind,
                                                  const std::vector<std::string>& directories) {
  fat_images::allow_any_geometry();
  TempDir scratch;
  std::string command = "mcopy -s -n -i " + shell_quoted(at_volume(image, kind));
  for (const std::string& directory : directories) command += " " + shell_quoted("::" + directory);
  const int status =
      std::system((command + " " + shell_quoted(scratch.path) + " >/dev/null 2>&1").c_str());
  std::map<std::string, std::string> found;
  if (status != 0) return found;
  for (const std::string& directory : directories)
    if (file_exists(scratch / directory))
      for (const std::string& name : directory_names(scratch / directory))
        found[directory + "/" + name] = read_file(scratch / (directory + "/" + name));
  return found;
}

/// mdir's listing of a directory of the volume (short names, sizes, long names).
inline std::string listing(const std::string& image, const DiskKind& kind,
                           const std::string& dos_path) {
  fat_images::allow_any_geometry();
  return capture("mdir -i " + shell_quoted(at_volume(image, kind)) + " " +
                 shell_quoted("::" + dos_path))
      .text;
}

/// fsck.fat -n (and further options, such as -v) on the volume, taken out of its disk;
/// succeeded when it found nothing to mend.
inline Output fsck(const std::string& image, const DiskKind& kind,
                   const std::string& options = "") {
  const std::string command = "fsck.fat -n " + (options.empty() ? "" : options + " ");
  if (kind.start == 0 && !kind.vhd) return capture(command + shell_quoted(image));
  TempDir scratch;
  const std::string whole = read_file(image);
  const std::size_t start = std::size_t{kind.start} * 512;
  const std::size_t end = whole.size() - (kind.vhd ? 512 : 0);
  write_file(scratch / "volume", std::string_view(whole).substr(start, end - start));
  return capture(command + shell_quoted(scratch / "volume"));
}

}  // namespace fixed_disks
