// Fixed-disk images as volumes: FAT16 and FAT32 in an MBR partition (behind a partition of
// another kind, or of a hidden type), a disk without a partition table, and a fixed VHD. Made
// with truncate, sfdisk, mkfs.fat and mtools.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "disk/fat/fat_volume.h"
#include "disk/image_kind.h"
#include "fat_images.h"
#include "fixed_disks.h"
#include "test_support.h"

namespace {

using fat_images::run;
using fat_images::shell_quoted;

// Builds hard-disk images with outside tools and checks that identify_image reports the container,
// the FAT type and the byte where the volume starts, and that FatVolume then reads the files back.
// The Disks table drives the main test: each row goes through make_disk, fill_disk, identify_image
// and FatVolume in that order, because files can be put only into a formatted volume. The other
// tests cover refusals: a footer of another disk type behind a good disk, and a partition table
// that names no FAT partition.
constexpr std::int64_t Seconds = 981173106;  // 2001-02-03 04:05:06 UTC
const std::string Settings = "[V&S]\r\nSYMBOLS=C:\\VSLIB\r\n";
// 307200 bytes are more than one cluster of any size up to 32 KB, so reading them back has to
// follow a cluster chain.
const std::string Library = fat_images::sample_bytes(300 * 1024, 3);

// The files of a drive C: in the volume that starts at the sector.
bool fill_disk(const std::string& image, unsigned start) {
  // mtools takes the byte offset of a volume after "@@": sector 2048 gives "@@1048576". The sector
  // is widened first, since a 32-bit product would wrap from sector 8388608 on.
  const std::string at = "@@" + std::to_string(std::uint64_t{start} * 512);
  return fat_images::make_directory(image, "WINDOWS", at) &&
         fat_images::put(image, "WINDOWS/WIN.INI", Settings, Seconds, at) &&
         fat_images::make_directory(image, "VSLIB", at) &&
         fat_images::put(image, "VSLIB/DLIB1.VSL", Library, Seconds, at);
}

// A layout of disk and what identifying it must find.
struct Disk {
  // The start in it counts 512-byte sectors; both fill_disk and the expected volume_start are
  // derived from it.
  fixed_disks::DiskKind kind;
  FatType type;
  FatContainer container;
};

// The start in the sfdisk script and the number after the mkfs options must agree: in the second
// row the Linux partition ends at 2048 + 4096 = 6144, where the FAT32 one begins.
constexpr Disk Disks[] = {
    {{"MBR with FAT16", 24, "start=2048, type=6\n", "-F 16", 2048, false},
     FatType::Fat16,
     FatContainer::Partition},
    {{"MBR with FAT32 behind a Linux partition", 48,
      "start=2048, size=4096, type=83\nstart=6144, type=c\n", "-F 32", 6144, false},
     FatType::Fat32,
     FatContainer::Partition},
    {{"MBR with hidden FAT16", 24, "start=63, type=16\n", "-F 16", 63, false},
     FatType::Fat16,
     FatContainer::Partition},
    {{"FAT16 without a partition table", 24, "", "-F 16", 0, false},
     FatType::Fat16,
     FatContainer::WholeImage},
    {{"FAT32 without a partition table", 40, "", "-F 32", 0, false},
     FatType::Fat32,
     FatContainer::WholeImage},
    {{"fixed VHD of an MBR disk", 24, "start=2048, type=e\n", "-F 16", 2048, true},
     FatType::Fat16,
     FatContainer::FixedVhd},
};

TEST(FixedDiskImage, EveryLayoutIsFoundAndReadBack) {
  for (const Disk& disk : Disks) {
    SCOPED_TRACE(disk.kind.name);
    TempDir dir;
    const std::string image = dir / "c.img";
    ASSERT_TRUE(fixed_disks::make_disk(image, disk.kind));
    ASSERT_TRUE(fill_disk(image, disk.kind.start));

    RealFiles files;
    ImageIdentity identity = identify_image(files, image);
    ASSERT_EQ(identity.kind, ImageKind::FatImage) << identity.message;
    EXPECT_EQ(identity.layout.type, disk.type);
    EXPECT_EQ(identity.layout.container, disk.container);
    // Sector 63 gives byte 32256, which is no multiple of 4096, so the start cannot be found by
    // trying round offsets alone.
    EXPECT_EQ(identity.layout.volume_start, std::int64_t{disk.kind.start} * 512);

    FatVolume volume(files, image);
    ASSERT_EQ(volume.reread(), 0);
    std::vector<std::string> names;
    ASSERT_EQ(volume.list({}, names), 0);
    // WINDOWS was made first, yet VSLIB is expected first: the list is sorted, not in directory
    // order.
    EXPECT_EQ(names, (std::vector<std::string>{"VSLIB", "WINDOWS"}));
    VolumePath stored;
    ASSERT_EQ(volume.look_up({"windows", "win.ini"}, stored), 0);
    EXPECT_EQ(stored, (VolumePath{"WINDOWS", "WIN.INI"}));
    for (const auto& [path, bytes] : {std::pair{VolumePath{"WINDOWS", "WIN.INI"}, Settings},
                                      std::pair{VolumePath{"VSLIB", "DLIB1.VSL"}, Library}}) {
      auto file = volume.open_for_reading(path);
      ASSERT_TRUE(file);
      // One byte more than the file holds, so the count returned also shows that reading stops at
      // the file's end.
      std::string read(bytes.size() + 1, '\0');
      EXPECT_EQ(file->read(read.data(), read.size()), static_cast<long>(bytes.size()));
      read.resize(bytes.size());
      EXPECT_EQ(read, bytes);
    }
  }
}

TEST(FixedDiskImage, OnlyAFooterOfDiskTypeFixedMakesAVhdOfTheImage) {
  TempDir dir;
  const std::string raw = dir / "raw.img";
  // The row is taken by its position: moving it in Disks changes the disk here and the start of
  // 2048 sectors expected below.
  ASSERT_TRUE(fixed_disks::make_disk(raw, Disks[0].kind));  // MBR with FAT16 at sector 2048
  const std::string disk = read_file(raw);
  // The disk type is a big-endian long at byte 60: 2 fixed, 3 dynamic, 4 differencing.
  struct Case {
    const char* name;
    std::size_t at;
    char value;
    bool fixed;
  };
  const Case cases[] = {
      {"fixed", 63, 2, true},
      {"dynamic", 63, 3, false},
      {"differencing", 63, 4, false},
      {"type 2 stored low byte first", 60, 2, false},
  };
  RealFiles files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All but the cookie and one type byte stays zero, the checksum too, so the fixed case needs a
    // reader that does not insist on the other fields.
    std::string footer(512, '\0');
    footer.replace(0, 8, "conectix");
    // Value 2 at byte 63 reads as 2; at byte 60 it reads as 0x02000000, which is no known type.
    footer[c.at] = c.value;
    const std::string image = dir / "c.vhd";
    write_file(image, disk + footer);
    ImageIdentity identity = identify_image(files, image);
    if (c.fixed) {
      ASSERT_EQ(identity.kind, ImageKind::FatImage) << identity.message;
      EXPECT_EQ(identity.layout.container, FatContainer::FixedVhd);
      EXPECT_EQ(identity.layout.volume_start, std::int64_t{2048} * 512);
    } else {
      // The disk before the footer still has a good FAT16 partition; it must not be read as a raw
      // image once the footer names another type.
      EXPECT_EQ(identity.kind, ImageKind::NotAnImage);
      EXPECT_EQ(identity.message, image + ": not a FAT disk image");
    }
  }
}

TEST(FixedDiskImage, PartitionTableWithoutAFatPartitionIsNoFatImage) {
  TempDir dir;
  const std::string image = dir / "linux.img";
  ASSERT_TRUE(run("truncate -s 8M " + shell_quoted(image)));
  // printf takes the script as its format, so the script must hold no percent sign. The pipe's
  // status is that of sfdisk.
  ASSERT_TRUE(run("printf " + shell_quoted("label: dos\nstart=2048, type=83\n") + " | sfdisk -q " +
                  shell_quoted(image)));
  RealFiles files;
  ImageIdentity identity = identify_image(files, image);
  EXPECT_EQ(identity.kind, ImageKind::NotAnImage);
  EXPECT_EQ(identity.message, image + ": not a FAT disk image");
}

}  // namespace
