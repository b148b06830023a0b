// Damaged diskette images given to the built program: each run ends, under a bound that only a
// hang would meet, either refused at the start as a usage error that says what the file is, or
// with the error screen that a read error of a real diskette brings; nothing is installed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "diskette_images.h"
#include "expected_screens.h"
#include "fat_images.h"
#include "install_fixture.h"
#include "little_endian.h"
#include "program_run.h"
#include "test_support.h"

namespace fx = install_fixture;
namespace di = diskette_images;

namespace {

constexpr std::int64_t DisketteSeconds = 981173106;
// A run that takes longer than this has hung: no damaged image may make it wait.
constexpr int HangSeconds = 60;
constexpr int TimedOutStatus = 124;

using expected::ErrorTitle;
const std::string ReadError = "#8 Disk error occured while linking Optional Library diskette.";

// How a damaged run must end.
struct Ending {
  int status;
  std::string errors;  // what standard error must hold
  std::string title;   // row 0 of the last screen waited on; empty for a usage error
  std::string row;     // a row that screen must show; empty for none
};

struct Case {
  const char* name;
  std::function<void(const std::string& image)> damage;
  std::string keys;
  Ending ending;
};

}  // namespace

TEST(DamagedImageInstallation, EachEndsWithItsScreenOrUsageErrorAndInstallsNothing) {
  const std::string install_keys = fx::installation_script(1);
  const Ending read_error{1, "libgraft: error #8: Disk error occured while linking", ErrorTitle,
                          ReadError};
  const std::string big = "DLIB2   VSL";  // 5000 bytes: ten clusters of a 720 KB diskette
  const Case cases[] = {
      {"a library's chain loops back to its start",
       [&](const std::string& image) {
         const fat_images::BootFields fields = fat_images::boot_fields(image);
         const std::uint32_t first = fat_images::first_cluster(image, fields, big);
         fat_images::set_fat12(image, fields, first + 1, first);
       },
       install_keys, read_error},
      {"a library's chain leaves the disk",
       [&](const std::string& image) {
         const fat_images::BootFields fields = fat_images::boot_fields(image);
         fat_images::set_fat12(image, fields, fat_images::first_cluster(image, fields, big) + 1,
                               0x800);
       },
       install_keys, read_error},
      {"a library's chain meets a free cluster",
       [&](const std::string& image) {
         const fat_images::BootFields fields = fat_images::boot_fields(image);
         fat_images::set_fat12(image, fields, fat_images::first_cluster(image, fields, big) + 2, 0);
       },
       install_keys, read_error},
      {"a library is longer than its chain",
       [&](const std::string& image) {
         fat_images::patch(image,
                           fat_images::root_entry(image, fat_images::boot_fields(image), big) + 28,
                           little_endian(200000, 4));
       },
       install_keys, read_error},
      // An image shorter than its boot sector says is refused at the start for what it is,
      // naming how much of it is there.
      {"the image is cut short before its files",
       [&](const std::string& image) { std::filesystem::resize_file(image, 7168); },
       "F<Enter> AY\n",
       {2,
        "diskette.img is cut short: 7168 of " + std::to_string(di::Formats[2].kilobytes * 1024) +
            " bytes\nTry 'libgraft --help'.\n",
        "", ""}},
      {"the boot sector gives no sectors per cluster",
       [](const std::string& image) { fat_images::patch(image, 13, std::string(1, '\0')); },
       install_keys,
       {2, ": not a FAT disk image\nTry 'libgraft --help'.\n", "", ""}},
      {"the boot sector's FATs lie beyond the image",
       [](const std::string& image) { fat_images::patch(image, 22, little_endian(0xFFFF, 2)); },
       install_keys,
       {2, ": not a FAT disk image\nTry 'libgraft --help'.\n", "", ""}},
      {"a text file",
       [](const std::string& image) { write_file(image, std::string(4000, 'x') + "\r\n"); },
       install_keys,
       {2, ": not a FAT disk image\nTry 'libgraft --help'.\n", "", ""}},
      {"a compressed text file",
       [](const std::string& image) {
         write_file(image, std::string(4000, 'x') + "\r\n");
         ASSERT_TRUE(fat_images::run("gzip -c " + fat_images::shell_quoted(image) + " > " +
                                     fat_images::shell_quoted(image + ".gz") + " && mv " +
                                     fat_images::shell_quoted(image + ".gz") + " " +
                                     fat_images::shell_quoted(image)));
       },
       install_keys,
       {2, ": a compressed file that holds no FAT diskette image\nTry 'libgraft --help'.\n", "",
        ""}},
      {"a TeleDisk file cut short",
       [](const std::string& image) { write_file(image, std::string("TD\0\x2A\x15\0", 6)); },
       install_keys,
       {2, ": a damaged TeleDisk image", "", ""}},
      {"an ImageDisk file cut short",
       [](const std::string& image) { write_file(image, "IMD 1.18: damaged\r\n\x1A\x05\x00"); },
       install_keys,
       {2, ": a damaged ImageDisk file", "", ""}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const fx::Plan plan = [] {
      fx::Plan one = fx::first_diskette();
      return one;
    }();
    const fx::Layout layout = fx::lay_out(plan, root.path);
    const std::string image = root / "diskette.img";
    ASSERT_TRUE(
        di::image_of_directory(layout.diskettes[0], image, di::Formats[2], DisketteSeconds));
    c.damage(image);
    if (HasFatalFailure()) return;

    // A wrapper bounds the run, so that a hang fails the case instead of the whole suite.
    const std::string bounded = root / "bounded";
    write_file(bounded, "#!/bin/sh\nexec timeout " + std::to_string(HangSeconds) + " " +
                            LIBGRAFT_BINARY + " \"$@\"\n");
    ASSERT_EQ(::chmod(bounded.c_str(), 0755), 0);
    make_directory(root / "scratch");
    const ProgramRun run = run_program(
        root / "scratch", root.path, {"--drive", "A=" + image, "--drive", "C=" + layout.fixed_disk},
        c.keys, bounded);

    ASSERT_NE(run.status, TimedOutStatus) << "the run did not end";
    EXPECT_EQ(run.status, c.ending.status) << run.errors;
    EXPECT_NE(run.errors.find(c.ending.errors), std::string::npos) << run.errors;
    if (c.ending.title.empty()) {
      EXPECT_TRUE(run.pictures.empty());
    } else {
      // The screen the damage brings; for a diskette that is no library disk, the insert
      // prompt and the user's abort follow it.
      bool shown = false;
      for (const ScreenPicture& wait : run.waits()) {
        if (wait.row(0) != c.ending.title) continue;
        bool has_row = c.ending.row.empty();
        for (const std::string& row : wait.rows)
          has_row |= row.find(c.ending.row) != std::string::npos;
        shown |= has_row;
      }
      EXPECT_TRUE(shown) << "no screen " << c.ending.title << " showing '" << c.ending.row << "'";
    }
    // Nothing was installed: the index and the library directory are as they were.
    EXPECT_EQ(read_file(layout.library_directory + "/INDEX.VSL"), layout.old_index);
    EXPECT_EQ(directory_names(layout.library_directory),
              (std::vector<std::string>{"DLIB1.VSL", "INDEX.VSL"}));
  }
  std::printf("damaged images: %zu cases, each ended within %d s\n", std::size(cases), HangSeconds);
}
