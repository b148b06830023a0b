#pragma once
// A directory of a FAT volume as the writer holds it: its bytes, where they lie, and its
// entries by name, so that a name is found without going through every entry.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "disk/fat/fat_entry.h"
#include "disk/fat/fat_layout.h"
#include "disk/fat/fat_table.h"
#include "disk/fat/short_name_table.h"
#include "disk/writable_image.h"

// An entry found in a directory.
struct FatFound {
  std::uint32_t slot = 0;
  bool is_directory = false;
  std::uint32_t first_cluster = 0;
};

// A directory's bytes: the fixed root (FAT12, FAT16), or a chain of clusters.
struct DirectoryOnDisk {
  bool fixed_root = false;
  std::uint32_t first_cluster = 0;  // 0 for the root
  std::vector<std::uint32_t> clusters;
  std::vector<Byte> bytes;
  FatType type = FatType::Fat16;
  ShortNameTable names;         // the slots of its files and directories
  std::uint32_t free_from = 0;  // no free slot lies before this one

  /// The entry of a name (11 bytes as stored), without regard to case: the first of that name,
  /// as DOS finds it; none when there is none.
  std::optional<FatFound> find(const Byte* name) const;
  /// A free slot (deleted or never used) at or after free_from; false when there is none.
  bool free_slot(std::uint32_t& slot) const;
  /// Notes a file's entry written at a slot of bytes.
  void file_written(std::uint32_t slot);
};

/// The clusters of a chain from first as the FAT has them, each once (a loop ends it), at most
/// every cluster of the volume.
std::vector<std::uint32_t> fat_chain(FatTable& table, const FatLayout& layout, std::uint32_t first);
/// Reads a directory's bytes from its first cluster (0: the root), without its entries by
/// name; false when it cannot be read.
bool read_directory_bytes(WritableImage& image, const FatLayout& layout, FatTable& table,
                          std::uint32_t first_cluster, DirectoryOnDisk& directory);
/// Whether the disk still holds a directory as it was read from its first cluster (0: the root):
/// the same clusters and the same bytes, compared a piece at a time through scratch, so that
/// a large directory read again after a wait is not copied a second time. False also when it
/// cannot be read.
bool directory_unchanged(WritableImage& image, const FatLayout& layout, FatTable& table,
                         std::uint32_t first_cluster, const DirectoryOnDisk& directory,
                         std::vector<Byte>& scratch);
/// Finds a directory's entries by name (unless told not to) and its first free slot, from its
/// bytes.
void index_directory(const FatLayout& layout, DirectoryOnDisk& directory, bool with_names = true);
/// Finds a directory's entries by name and its first free slot, from its bytes, given the same
/// directory as it was indexed before (whose names it takes): only the slots whose bytes changed
/// are looked at again, so that a large directory grown by a few files is not indexed anew.
void reindex_directory(const FatLayout& layout, DirectoryOnDisk& before,
                       DirectoryOnDisk& directory);
/// Reads a directory from its first cluster (0: the root), and its entries by name unless told
/// not to (a walk that only follows chains); false when it cannot be read.
bool read_fat_directory(WritableImage& image, const FatLayout& layout, FatTable& table,
                        std::uint32_t first_cluster, DirectoryOnDisk& directory,
                        bool with_names = true);
/// The byte offset in the image of a slot of a directory.
std::int64_t fat_slot_offset(const FatLayout& layout, const DirectoryOnDisk& directory,
                             std::uint32_t slot);
