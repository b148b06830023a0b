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

using fat_images::LoopDevice;

TEST(BlockDevice, DisketteInADriveIsReadThenTheEmptyDriveIsNotReady) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  const std::string library = fat_images::sample_bytes(20000, 13);
  ASSERT_TRUE(fat_images::make_image(image, 1440, ""));
  ASSERT_TRUE(fat_images::put(image, "DLIB1.VSL", library, 981173106));

  LoopDevice loop(image);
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
