// Real drives, end to end: a read-only loop device made by the test stands in for /dev/fd0 and
// the built program installs from it; one on a blank diskette is a drive that is not ready. A
// writable loop device stands in for a hard disk on a card in a reader, given as C: and
// installed into; one that holds a diskette is refused for C:. Skipped, with the reason
// printed, where the machine gives no loop device.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "diskette_images.h"
#include "expected_screens.h"
#include "fat_images.h"
#include "fixed_disk_fixture.h"
#include "fixed_disks.h"
#include "install_fixture.h"
#include "program_run.h"
#include "test_support.h"

namespace fx = install_fixture;
namespace di = diskette_images;
namespace fd = fixed_disks;
namespace fdf = fixed_disk_fixture;

namespace {

constexpr std::int64_t DisketteSeconds = 981173106;
using expected::NotLibraryTitle;

using fat_images::LoopDevice;

using expected::CompletedText;

}  // namespace

TEST(BlockDeviceInstallation, InstallsFromTheDisketteInADrive) {
  fx::Plan plan = fx::first_diskette();
  TempDir root;
  const fx::Layout layout = fx::lay_out(plan, root.path);
  const std::string image = root / "diskette.img";
  ASSERT_TRUE(di::image_of_directory(layout.diskettes[0], image, di::Formats[4], DisketteSeconds));
  const LoopDevice drive(image);
  if (drive.path.empty()) GTEST_SKIP() << "no loop device can be set up here (losetup failed)";
  std::printf("block device: %s\n", drive.path.c_str());

  make_directory(root / "scratch");
  const ProgramRun run = [&] {
    const ZoneForRuns utc("UTC0");
    return run_program(root / "scratch", root.path,
                       {"--drive", "A=" + drive.path, "--drive", "C=" + layout.fixed_disk},
                       fx::installation_script(1));
  }();
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string written = read_file(layout.library_directory + "/INDEX.VSL");
  ASSERT_GE(written.size(), 150u);
  EXPECT_EQ(written, fx::new_index(plan, layout.old_index, written.substr(50, 100), {true}));
  for (const auto& [name, bytes] : layout.source_files) {
    EXPECT_EQ(read_file(layout.library_directory + "/" + name), bytes) << name;
    EXPECT_EQ(modified_seconds(layout.library_directory + "/" + name), DisketteSeconds) << name;
  }
}

TEST(BlockDeviceInstallation, AnUnformattedDisketteIsADriveThatIsNotReady) {
  fx::Plan plan = fx::first_diskette();
  TempDir root;
  const fx::Layout layout = fx::lay_out(plan, root.path);
  // A diskette of zeros holds no file system: the drive reads as one without a diskette.
  const std::string blank = root / "blank.img";
  write_file(blank, std::string(1440 * 1024, '\0'));
  const LoopDevice drive(blank);
  if (drive.path.empty()) GTEST_SKIP() << "no loop device can be set up here (losetup failed)";
  std::printf("block device with a blank diskette: %s\n", drive.path.c_str());
  const std::string free_device = drive.path;

  make_directory(root / "scratch");
  const ProgramRun run = run_program(
      root / "scratch", root.path,
      {"--drive", "A=" + free_device, "--drive", "C=" + layout.fixed_disk}, "F<Enter> AY\n");
  EXPECT_EQ(run.status, 1) << run.errors;
  bool asked = false;
  for (const ScreenPicture& wait : run.waits()) asked |= wait.row(0) == NotLibraryTitle;
  EXPECT_TRUE(asked) << "no screen asked for a library diskette";
  EXPECT_EQ(read_file(layout.library_directory + "/INDEX.VSL"), layout.old_index);
}

TEST(BlockDeviceInstallation, InstallsIntoAHardDiskOnADeviceGivenAsC) {
  const fx::Plan plan = fx::three_diskettes();
  ZoneForRuns zone("EST5");
  for (const fd::DiskKind* kind : {&fd::Fat16Mbr, &fd::Superfloppy}) {
    SCOPED_TRACE(kind->name);
    TempDir root;
    fx::Layout layout = fx::lay_out(plan, root.path);
    fdf::set_diskette_times(layout, DisketteSeconds);
    ASSERT_TRUE(fdf::move_fixed_disk_into_image(layout, root / "disk.img", *kind));
    const LoopDevice card(layout.fixed_disk, true);
    if (card.path.empty()) GTEST_SKIP() << "no loop device can be set up here (losetup failed)";
    std::printf("%s on block device %s\n", kind->name, card.path.c_str());
    layout.fixed_disk = card.path;
    // What a run keeps for a device lies in the test's directory, never in the runner's home.
    const VariableForRuns state("XDG_STATE_HOME", root / "state");

    make_directory(root / "scratch");
    const ProgramRun run =
        run_program(root / "scratch", layout.diskettes[0], fx::drive_arguments(layout),
                    fx::installation_script(plan.diskettes.size()));
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find(CompletedText), std::string::npos) << run.output;

    // The device as fsck.fat, mdir and mcopy read it.
    const fd::Output checked = fd::fsck(card.path, *kind);
    EXPECT_TRUE(checked.succeeded) << checked.text;
    const std::string listing = fd::listing(card.path, *kind, "VS/SYMBOLS");
    for (const char* name : {"DLIB1    VSL", "DLIB2    VSL", "DLIB6    VSL", "INDEX    VSL"})
      EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    TempDir out;
    ASSERT_TRUE(fdf::copy_tree_out(card.path, *kind, out.path));
    const fx::Layout seen = fdf::with_fixed_disk_at(layout, out.path);
    const std::string written = read_file(seen.library_directory + "/INDEX.VSL");
    ASSERT_GE(written.size(), 150u);
    const std::vector<bool> every(plan.diskettes.size(), true);
    EXPECT_EQ(written, fx::new_index(plan, layout.old_index, written.substr(50, 100), every));
    EXPECT_EQ(read_file(seen.second_directory + "/INDEX.VSL"), written);
    for (const auto& [name, bytes] : layout.source_files) {
      EXPECT_EQ(read_file(seen.library_directory + "/" + name), bytes) << name;
      EXPECT_EQ(modified_seconds(seen.library_directory + "/" + name), DisketteSeconds) << name;
    }
    // No record of a commit is left, neither beside the device nor where the run keeps state.
    EXPECT_FALSE(file_exists(card.path + ".libgraft-inflight"));
    const std::string kept = root / "state/libgraft";
    if (file_exists(kept)) {
      EXPECT_TRUE(directory_names(kept).empty());
    }
  }
}

TEST(BlockDeviceInstallation, ADeviceHoldingADisketteIsRefusedForC) {
  fx::Plan plan = fx::first_diskette();
  TempDir root;
  const fx::Layout layout = fx::lay_out(plan, root.path);
  const std::string image = root / "diskette.img";
  ASSERT_TRUE(di::image_of_directory(layout.diskettes[0], image, di::Formats[4], DisketteSeconds));
  const std::string before = read_file(image);
  const LoopDevice card(image, true);
  if (card.path.empty()) GTEST_SKIP() << "no loop device can be set up here (losetup failed)";
  std::printf("block device with a diskette: %s\n", card.path.c_str());

  make_directory(root / "scratch");
  const ProgramRun run =
      run_program(root / "scratch", layout.diskettes[0],
                  {"--drive", "A=" + layout.diskettes[0], "--drive", "C=" + card.path},
                  fx::installation_script(1));
  EXPECT_EQ(run.status, 2) << run.errors;
  EXPECT_EQ(run.errors, "libgraft: --drive C=" + card.path +
                            ": a block device holding a diskette: only A: and B: take diskettes "
                            "(read only), so give C: as a directory, a hard-disk image or a block "
                            "device holding a hard disk\nTry 'libgraft --help'.\n");
  EXPECT_TRUE(run.pictures.empty()) << "a screen was shown";
  EXPECT_EQ(read_file(image), before);
}
