#pragma once
// A directory of a FAT volume as the writer holds it: its bytes, where they lie, and its
// entries by name, so that a name is found without going through every entry.

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "base/bytes.h"
#include "disk/fat/fat_entry.h"
#include "disk/fat/fat_layout.h"
#include "disk/fat/fat_table.h"
#include "disk/writable_image.h"

// An entry found in a directory.
struct FatFound {
  std::uint32_t slot = 0;
  bool is_directory = false;
  std::uint32_t first_cluster = 0;
};

// The 11 bytes of a short name in capitals: how an entry is looked up without regard to case.
using ShortNameKey = std::array<Byte, 11>;

// A directory's bytes: the fixed root (FAT12, FAT16), or a chain of clusters.
struct DirectoryOnDisk {
  bool fixed_root = false;
  std::uint32_t first_cluster = 0;  // 0 for the root
  std::vector<std::uint32_t> clusters;
  std::vector<Byte> bytes;
  std::map<ShortNameKey, FatFound> names;  // its files and subdirectories
  std::uint32_t free_from = 0;             // no free slot lies before this one

  /// The entry of a name (11 bytes as stored), without regard to case; nullptr when none.
  const FatFound* find(const Byte* name) const;
  /// A free slot (deleted or never used) at or after free_from; false when there is none.
  bool free_slot(std::uint32_t& slot) const;
  /// Notes a file's entry written at a slot of bytes, its chain starting at first_cluster.
  void file_written(std::uint32_t slot, std::uint32_t file_cluster);
};

/// The key of 11 stored name bytes.
ShortNameKey short_name_key(const Byte* name);
/// The clusters of a chain from first as the FAT has them, each once (a loop ends it), at most
/// every cluster of the volume.
std::vector<std::uint32_t> fat_chain(FatTable& table, const FatLayout& layout, std::uint32_t first);
/// Reads a directory from its first cluster (0: the root); false when it cannot be read.
bool read_fat_directory(WritableImage& image, const FatLayout& layout, FatTable& table,
                        std::uint32_t first_cluster, DirectoryOnDisk& directory);
/// The byte offset in the image of a slot of a directory.
std::int64_t fat_slot_offset(const FatLayout& layout, const DirectoryOnDisk& directory,
                             std::uint32_t slot);
