// Installations from diskette images, run as the built program with a key script: every
// diskette format, stacks of images and of images mixed with directories, an ImageDisk file,
// names in mixed case and long names, and the dates the copies get. The images are made with
// mkfs.fat and mtools; the expected index is computed from what the test put on the diskettes.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "diskette_images.h"
#include "expected_screens.h"
#include "fat_images.h"
#include "imd_files.h"
#include "install_fixture.h"
#include "program_run.h"
#include "test_support.h"

namespace fx = install_fixture;
namespace di = diskette_images;

namespace {

using expected::CompletedText;

// An even number of seconds, as a FAT time holds them: 2001-02-03 04:05:06 UTC.
constexpr std::int64_t DisketteSeconds = 981173106;

// A time zone for the program: a POSIX zone text (no zone files needed) and how many seconds
// its local time lies behind UTC.
struct Zone {
  const char* text;
  std::int64_t behind_utc;
};
constexpr Zone Zones[] = {{"EST5", 5 * 3600}, {"JST-9", -9 * 3600}};

// The arguments that put the given paths in A: as a stack and the fixed disk in C:.
std::vector<std::string> arguments_for(const std::vector<std::string>& diskettes,
                                       const fx::Layout& layout) {
  std::vector<std::string> arguments;
  for (const std::string& diskette : diskettes)
    arguments.insert(arguments.end(), {"--drive", "A=" + diskette});
  arguments.insert(arguments.end(), {"--drive", "C=" + layout.fixed_disk});
  return arguments;
}

// Runs a whole installation of every diskette, from the fixture's root (on no drive).
ProgramRun install(const fx::Plan& plan, const fx::Layout& layout,
                   const std::vector<std::string>& diskettes) {
  const std::string scratch = layout.root + "/scratch";
  make_directory(scratch);
  return run_program(scratch, layout.root, arguments_for(diskettes, layout),
                     fx::installation_script(plan.diskettes.size()));
}

// What a completed installation of every diskette must leave: the new index in both library
// directories, every library its diskette's bytes.
void expect_installed(const fx::Plan& plan, const fx::Layout& layout, const ProgramRun& run) {
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.output.find(CompletedText), std::string::npos) << run.output;
  const std::string written = read_file(layout.library_directory + "/INDEX.VSL");
  ASSERT_GE(written.size(), 150u);
  const std::vector<bool> every(plan.diskettes.size(), true);
  EXPECT_EQ(written, fx::new_index(plan, layout.old_index, written.substr(50, 100), every));
  EXPECT_EQ(read_file(layout.second_directory + "/INDEX.VSL"), written);
  for (const auto& [name, bytes] : layout.source_files)
    EXPECT_EQ(read_file(layout.library_directory + "/" + name), bytes) << name;
}

TEST(ImageInstallation, EveryDisketteFormatInstallsWithTheFatDatesAsLocalTime) {
  const fx::Plan plan = fx::first_diskette();
  for (const di::Format& format : di::Formats) {
    for (const Zone& zone : Zones) {
      SCOPED_TRACE(std::string(format.name) + " in " + zone.text);
      TempDir root;
      const fx::Layout layout = fx::lay_out(plan, root.path);
      const std::vector<std::string> images =
          di::images_of_diskettes(layout.diskettes, root.path, format, DisketteSeconds);
      ASSERT_EQ(images.size(), 1u);
      ZoneForRuns in(zone.text);
      const ProgramRun run = install(plan, layout, images);
      expect_installed(plan, layout, run);
      // The FAT holds 04:05:06 on 2001-02-03; read as local time it is that moment of the zone.
      for (const auto& [name, bytes] : layout.source_files)
        EXPECT_EQ(modified_seconds(layout.library_directory + "/" + name),
                  DisketteSeconds + zone.behind_utc)
            << name;
    }
  }
  std::printf("image formats: %zu formats installed, each in %zu time zones\n",
              std::size(di::Formats), std::size(Zones));
}

TEST(ImageInstallation, StacksOfImagesAndOfImagesMixedWithDirectories) {
  const fx::Plan plan = fx::three_diskettes();
  const di::Format& format = di::Formats[2];  // 720 KB
  struct Case {
    const char* name;
    std::vector<bool> as_image;  // per diskette: an image, else its directory
  };
  const Case cases[] = {
      {"three images", {true, true, true}},
      {"a directory, an image, a directory", {false, true, false}},
      {"an image, then two directories", {true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const fx::Layout layout = fx::lay_out(plan, root.path);
    std::vector<std::string> diskettes;
    for (std::size_t d = 0; d < layout.diskettes.size(); ++d) {
      const std::string image = root / ("diskette" + std::to_string(d + 1) + ".img");
      if (c.as_image[d]) {
        ASSERT_TRUE(di::image_of_directory(layout.diskettes[d], image, format, DisketteSeconds));
      }
      diskettes.push_back(c.as_image[d] ? image : layout.diskettes[d]);
    }
    const ProgramRun run = install(plan, layout, diskettes);
    expect_installed(plan, layout, run);
    // Each copy has its source's time: the FAT's for an image, the file's for a directory.
    for (std::size_t d = 0; d < plan.diskettes.size(); ++d)
      for (const fx::Library& library : plan.diskettes[d].libraries) {
        const std::string name = fx::library_name(library.id);
        EXPECT_EQ(modified_seconds(layout.library_directory + "/" + name),
                  modified_seconds(layout.diskettes[d] + "/" + name))
            << name;
      }
  }
}

TEST(ImageInstallation, AnImageDiskFileInstallsAsItsRawImage) {
  const fx::Plan plan = fx::first_diskette();
  TempDir root;
  const fx::Layout layout = fx::lay_out(plan, root.path);
  const std::string raw = root / "diskette.img";
  ASSERT_TRUE(di::image_of_directory(layout.diskettes[0], raw, di::Formats[2], DisketteSeconds));
  const std::string wrapped = root / "diskette.imd";
  write_file(wrapped, imd_files::imd_from_raw(read_file(raw)));
  expect_installed(plan, layout, install(plan, layout, {wrapped}));
}

TEST(ImageInstallation, NamesInAnyCaseAndLongNamesAreSeenAsDosSeesThem) {
  // mtools keeps small letters and long names as long-name entries; the program sees the short
  // names only, and finds the manifest's names whatever case the diskette gives them.
  fx::Plan plan = fx::first_diskette();
  TempDir root;
  fx::Layout layout = fx::lay_out(plan, root.path);
  const std::string& diskette = layout.diskettes[0];
  for (const char* name : {"LIBGRAFT.DAT", "DLIB1.VSL", "DLIB2.VSL"}) {
    std::string small = name;
    for (char& c : small) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (name == std::string("DLIB2.VSL")) small = "DLib2.vsl";
    ASSERT_EQ(std::rename((diskette + "/" + name).c_str(), (diskette + "/" + small).c_str()), 0);
  }
  write_file(diskette + "/Read me before installing.txt", "notes\r\n");
  const std::string image = root / "diskette.img";
  ASSERT_TRUE(di::image_of_directory(diskette, image, di::Formats[4], DisketteSeconds));

  expect_installed(plan, layout, install(plan, layout, {image}));
  // A copy is named in capitals, as DOS names the files it creates.
  EXPECT_EQ(directory_names(layout.library_directory),
            (std::vector<std::string>{"DLIB1.VSL", "DLIB2.VSL", "INDEX.VSL"}));
}

}  // namespace
