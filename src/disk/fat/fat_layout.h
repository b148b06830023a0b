#pragma once
// Where a FAT file system lies in a disk image and how it is laid out: the volume's start (a
// whole diskette, a partition of a fixed disk, the data of a VHD), the FATs, the root
// directory and the clusters. Shared by everything that reads or writes a FAT volume.

#include <cstdint>

#include "base/bytes.h"
#include "disk/image_source.h"

// The width of the FAT's entries.
enum class FatType { Fat12, Fat16, Fat32 };

// What holds the volume in the image.
enum class FatContainer {
  WholeImage,  // a diskette or a fixed disk without a Partition table
  Partition,   // a primary Partition of an MBR Partition table
  FixedVhd,    // the raw data of a fixed VHD, before its 512-byte footer
};

// The layout of one FAT volume. Clusters are numbered 2 to cluster_count + 1.
struct FatLayout {
  FatType type = FatType::Fat12;
  FatContainer container = FatContainer::WholeImage;
  Byte partition_type = 0;          // the MBR's type byte, for a partition
  bool has_parameter_block = true;  // false for a DOS 1.x diskette, laid out by its size
  std::int64_t volume_start = 0;    // byte offset of the boot sector in the image
  std::int64_t volume_bytes = 0;    // bytes the volume may use from its start
  std::uint32_t sector_bytes = 512;
  std::uint32_t cluster_sectors = 1;
  std::uint32_t reserved_sectors = 1;
  std::uint32_t fat_count = 2;
  std::uint32_t fat_sectors = 0;   // sectors of one FAT
  std::uint32_t root_entries = 0;  // entries of the fixed root directory (0 on FAT32)
  std::uint32_t root_cluster = 0;  // first cluster of the root directory (FAT32 only)
  std::uint32_t total_sectors = 0;
  std::uint32_t cluster_count = 0;
  std::uint32_t info_sector = 0;  // FAT32's free-cluster record, 0 = none
  Byte media = 0;

  /// Byte offset in the image of FAT copy n (0 = the first).
  std::int64_t fat_offset(std::uint32_t copy) const;
  /// Sectors of the fixed root directory (0 on FAT32).
  std::uint32_t root_sectors() const;
  /// Byte offset in the image of the fixed root directory.
  std::int64_t root_offset() const;
  /// Byte offset in the image of cluster 2.
  std::int64_t data_offset() const;
  /// Bytes of one cluster.
  std::uint32_t cluster_bytes() const { return sector_bytes * cluster_sectors; }
  /// Byte offset in the image of a cluster (2 or more).
  std::int64_t cluster_offset(std::uint32_t cluster) const;
  /// Whether a number names a data cluster of this volume.
  bool is_cluster(std::uint32_t value) const { return value >= 2 && value - 2 < cluster_count; }
  /// The smallest FAT value that ends a chain.
  std::uint32_t end_of_chain() const;
  /// The byte offset of a cluster's entry within one FAT (FAT12 entries take 12 bits from it).
  std::uint32_t fat_entry_offset(std::uint32_t cluster) const;
};

/// Reads a boot sector's parameter block; true with the layout when its values are possible for
/// a volume at start holding available bytes (the FATs and root directory must lie inside).
bool layout_from_boot_sector(const Byte* sector, std::int64_t start, std::int64_t available,
                             FatLayout& layout);
/// The layout of a DOS 1.x diskette without a parameter block, known by its size and the media
/// byte that begins its first FAT; true when the pair is one of the four DOS 1.x formats.
bool layout_without_parameter_block(std::int64_t image_bytes, Byte media, FatLayout& layout);

// How a search for the FAT volume in an image ended.
enum class FatSearch { Found, NotFat, Unreadable };

/// Finds the FAT volume in an image: in a fixed VHD's data, on a disk without a partition table,
/// in the first primary FAT partition of an MBR, or a DOS 1.x diskette.
FatSearch find_fat_volume(ImageSource& image, FatLayout& layout);
