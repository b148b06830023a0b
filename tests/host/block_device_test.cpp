// A diskette in a real drive: a loop device made by the test stands in for /dev/fd0. Skipped,
// with the reason printed, where the machine gives no loop device.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fat_images.h"
#include "host/fat_volume.h"
#include "host/image_kind.h"
#include "test_support.h"

namespace {

// Output of a shell command, without its last line end; empty when it failed.
std::string output_of(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    if (::pclose(pipe) != 0) text.clear();
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A loop device attached to an image, detached when the object goes (unless already detached).
struct LoopDevice {
  std::string path;
  ~LoopDevice() { detach(); }
  void detach() {
    if (!path.empty()) fat_images::run("losetup --detach " + path);
    path.clear();
  }
};

TEST(BlockDevice, DisketteInADriveIsReadThenTheEmptyDriveIsNotReady) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  const std::string library = fat_images::sample_bytes(20000, 13);
  ASSERT_TRUE(fat_images::make_image(image, 1440, ""));
  ASSERT_TRUE(fat_images::put(image, "DLIB1.VSL", library, 981173106));

  LoopDevice loop;
  loop.path = output_of("losetup --find --show --read-only " + fat_images::shell_quoted(image));
  const std::string device = loop.path;
  if (device.empty()) GTEST_SKIP() << "no loop device can be set up here (losetup failed)";
  std::printf("block device: %s\n", device.c_str());

  RealFiles files;
  EXPECT_EQ(identify_image(files, device).kind, ImageKind::fat_image);
  FatVolume volume(files, device);
  ASSERT_EQ(volume.reread(), 0);
  EXPECT_EQ(volume.layout().total_sectors, 2880u);
  auto file = volume.open_for_reading({"DLIB1.VSL"});
  ASSERT_TRUE(file);
  std::string bytes(library.size(), '\0');
  EXPECT_EQ(file->read(bytes.data(), bytes.size()), static_cast<long>(library.size()));
  EXPECT_EQ(bytes, library);
  file.reset();

  // Taking the diskette out: the device is still there, but holds nothing.
  loop.detach();
  EXPECT_EQ(volume.reread(), -1);
  VolumePath stored;
  EXPECT_EQ(volume.look_up({"DLIB1.VSL"}, stored), -1);
}

}  // namespace
