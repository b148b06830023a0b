// A diskette in a real drive, end to end: a read-only loop device made by the test stands in for
// /dev/fd0 and the built program installs from it; one on a blank diskette is a drive that is
// not ready. Skipped, with the reason printed, where the machine gives no loop device.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "diskette_images.h"
#include "fat_images.h"
#include "install_fixture.h"
#include "program_run.h"
#include "test_support.h"

namespace fx = install_fixture;
namespace di = diskette_images;

namespace {

constexpr std::int64_t DisketteSeconds = 981173106;
const std::string NotLibraryTitle =
    "                       INSERT AN OPTIONAL LIBRARY DISK                  0019";

using fat_images::LoopDevice;

}  // namespace

TEST(BlockDeviceInstallation, InstallsFromTheDisketteInADrive) {
  fx::Plan plan = fx::three_diskettes();
  plan.diskettes.resize(1);
  TempDir root;
  const fx::Layout layout = fx::lay_out(plan, root.path);
  const std::string image = root / "diskette.img";
  ASSERT_TRUE(di::image_of_directory(layout.diskettes[0], image, di::Formats[4], DisketteSeconds));
  const LoopDevice drive(image);
  if (drive.path.empty()) GTEST_SKIP() << "no loop device can be set up here (losetup failed)";
  std::printf("block device: %s\n", drive.path.c_str());

  make_directory(root / "scratch");
  ::setenv("TZ", "UTC0", 1);
  const ProgramRun run =
      run_program(root / "scratch", root.path,
                  {"--drive", "A=" + drive.path, "--drive", "C=" + layout.fixed_disk},
                  fx::installation_script(1));
  ::unsetenv("TZ");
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
  fx::Plan plan = fx::three_diskettes();
  plan.diskettes.resize(1);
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
