// A diskette in a real drive, and a hard disk on a card in a reader: loop devices made by the
// test stand in for /dev/fd0 and the card. Skipped, with the reason printed, where the machine
// gives no loop device.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "disk/fat/fat_volume.h"
#include "disk/image_kind.h"
#include "dos/dos_drives.h"
#include "driver/command_line.h"
#include "fat_images.h"
#include "fixed_disks.h"
#include "test_support.h"

namespace {

using fat_images::LoopDevice;

TEST(BlockDevice, DisketteInADriveIsReadThenTheEmptyDriveIsNotReady) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  // At 512 bytes a cluster, 20000 bytes take 40 clusters, so reading the file back has to follow a
  // chain through the FAT and not just fetch one block.
  const std::string library = fat_images::sample_bytes(20000, 13);
  ASSERT_TRUE(fat_images::make_image(image, 1440, ""));
  ASSERT_TRUE(fat_images::put(image, "DLIB1.VSL", library, 981173106));

  // The image is filled before the device is made over it, so what is read through the device is
  // the finished file system.
  LoopDevice loop(image);
  const std::string device = loop.path;
  // An empty path means that no device was set up; the skip also leaves the test here, before
  // anything opens the path.
  if (device.empty()) GTEST_SKIP() << "no loop device can be set up here (losetup failed)";
  std::printf("block device: %s\n", device.c_str());

  RealFiles files;
  EXPECT_EQ(identify_image(files, device).kind, ImageKind::FatImage);
  FatVolume volume(files, device);
  ASSERT_EQ(volume.reread(), 0);
  // 1440 KiB in sectors of 512 bytes: 1440 * 1024 / 512 = 2880.
  EXPECT_EQ(volume.layout().total_sectors, 2880u);
  auto file = volume.open_for_reading({"DLIB1.VSL"});
  ASSERT_TRUE(file);
  std::string bytes(library.size(), '\0');
  // One call asks for the whole file, and a count short of 20000 fails the test even if the bytes
  // so far are right.
  EXPECT_EQ(file->read(bytes.data(), bytes.size()), static_cast<long>(library.size()));
  EXPECT_EQ(bytes, library);
  // The open file is let go before the detach, so that the checks after it concern the volume
  // alone.
  file.reset();

  // Taking the diskette out: the device is still there, but holds nothing.
  loop.detach();
  EXPECT_EQ(volume.reread(), -1);
  VolumePath stored;
  // A failed reread must also drop the directory read earlier: the name was found a moment ago and
  // may not be answered from memory now.
  EXPECT_EQ(volume.look_up({"DLIB1.VSL"}, stored), -1);
}

TEST(BlockDevice, AHardDiskInADeviceIsTakenForEveryDriveAndADisketteForAAndBOnly) {
  TempDir dir;
  // The device stays empty until a loop device has been made over the image file.
  struct Medium {
    const char* name;
    std::string image;
    std::string device;
  };
  // The cases below pick a medium by its index in this list, so a new medium belongs at the end.
  std::vector<Medium> media = {
      {"MBR disk with FAT16", dir / "mbr.img", ""},
      {"FAT32 without a partition table", dir / "fat32.img", ""},
      {"1.44 MB diskette", dir / "diskette.img", ""},
      {"blank card", dir / "blank.img", ""},
  };
  ASSERT_TRUE(fixed_disks::make_disk(media[0].image, fixed_disks::Fat16Mbr));
  ASSERT_TRUE(fixed_disks::make_disk(media[1].image, fixed_disks::Fat32Superfloppy));
  ASSERT_TRUE(fat_images::make_image(media[2].image, 1440, ""));
  // 1 << 20 is 1 MiB of zeros: the card can be read, but it has neither a boot sector nor a
  // partition table to recognise.
  write_file(media[3].image, std::string(1 << 20, '\0'));
  // The loop devices are held here to the end of the test, because the cases open them only after
  // all four are made.
  std::vector<std::unique_ptr<LoopDevice>> loops;
  for (Medium& medium : media) {
    loops.push_back(std::make_unique<LoopDevice>(medium.image));
    medium.device = loops.back()->path;
    if (medium.device.empty()) GTEST_SKIP() << "no loop device can be set up here (losetup failed)";
    std::printf("%s: %s\n", medium.name, medium.device.c_str());
  }
  // The message is compared word for word and names the drive asked for, which is why the case for
  // Z: spells out its own text.
  const std::string diskette_on_c =
      "a block device holding a diskette: only A: and B: take diskettes (read only), so give C: "
      "as a directory, a hard-disk image or a block device holding a hard disk";
  // Drives count from 0 for A:, so 2 is C: and 25 is Z:.
  struct Case {
    std::size_t medium;
    int drive;
    std::string problem;  // "" when the device is taken
  };
  const Case cases[] = {
      {0, 0, ""},
      {0, 2, ""},
      {0, 25, ""},
      {1, 3, ""},
      {2, 1, ""},
      {2, 2, diskette_on_c},
      {2, 25,
       "a block device holding a diskette: only A: and B: take diskettes (read only), so give "
       "Z: as a directory, a hard-disk image or a block device holding a hard disk"},
      // A floppy drive may be empty at the start; a card for C: must hold a hard disk now.
      {3, 0, ""},
      {3, 2, "not a FAT disk image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(media[c.medium].name) + " as " + static_cast<char>('A' + c.drive) +
                 ":");
    // The text starts empty for each case, so a device that is taken must also leave no message
    // behind.
    std::string problem;
    EXPECT_EQ(check_drive_path(c.drive, media[c.medium].device, problem), c.problem.empty());
    EXPECT_EQ(problem, c.problem);
  }
}

TEST(BlockDevice, AHardDiskInADeviceIsAnImageDriveAsC) {
  TempDir dir;
  const std::string image = dir / "card.img";
  const std::string settings = "[V&S]\r\nSYMBOLS=C:\\VS\\SYMBOLS\r\n";
  ASSERT_TRUE(fixed_disks::make_disk(image, fixed_disks::Fat16Mbr));
  ASSERT_TRUE(fixed_disks::make_directory(image, fixed_disks::Fat16Mbr, "WINDOWS"));
  ASSERT_TRUE(fixed_disks::put(image, fixed_disks::Fat16Mbr, "WINDOWS/WIN.INI", settings));
  LoopDevice card(image, true);
  if (card.path.empty()) GTEST_SKIP() << "no loop device can be set up here (losetup failed)";
  std::printf("block device: %s\n", card.path.c_str());

  RealFiles files;
  DriveMap map;
  make_directory(dir / "a");
  map.directories[0] = {dir / "a"};
  // The device path goes where a host directory would stand, as for A: above; DosDrives has to
  // find out by itself that it holds a disk.
  map.directories[2] = {card.path};
  DosDrives drives(files, map, dir / "a");
  // The device is a volume of its own, with no host directory to write to.
  EXPECT_TRUE(drives.paths().on_image("C:\\WINDOWS"));
  EXPECT_EQ(drives.stacks().drive_directory(2), "");
  ASSERT_NE(drives.stacks().drive_volume(2), nullptr);
  WriteTarget target;
  EXPECT_FALSE(drives.paths().resolve_for_writing("C:\\WINDOWS\\NEW.INI", target));
  // The file was stored as WINDOWS/WIN.INI; small letters and forward slashes must lead to it as
  // well.
  auto file = drives.paths().open_image_file("c:/windows/win.ini");
  ASSERT_TRUE(file);
  // One byte more than the file's 30 is asked for, so a count of exactly 30 shows that the read
  // stops at the file's end and not at the buffer's.
  std::string bytes(settings.size() + 1, '\0');
  EXPECT_EQ(file->read(bytes.data(), bytes.size()), static_cast<long>(settings.size()));
  EXPECT_EQ(bytes.substr(0, settings.size()), settings);
}

}  // namespace
