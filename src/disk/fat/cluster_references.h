#pragma once
// Which clusters of a FAT volume the directory entries reference, found by one walk of every
// directory from the root: a cluster that two chains reach (a cross-link, or a chain that
// loops) is shared. A writer frees a cluster only when nothing else references it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "disk/fat/fat_layout.h"
#include "disk/fat/fat_table.h"
#include "disk/writable_image.h"

// The bytes of directories just read, by first cluster (0 for the root).
using KnownDirectories = std::map<std::uint32_t, const std::vector<Byte>*>;

// The referenced and the shared clusters of one volume.
class ClusterReferences {
 public:
  /// Walks every directory and every chain of the volume, the known directories as their bytes
  /// are given; false when a directory or the FAT cannot be read (nothing is known then).
  bool walk(WritableImage& image, const FatLayout& layout, FatTable& table,
            const KnownDirectories& known = {});
  /// Whether a walk has been made.
  bool known() const { return !referenced_bits.empty(); }
  /// Whether a directory entry's chain (or a directory's own) reaches the cluster.
  bool referenced(std::uint32_t cluster) const { return bit(referenced_bits, cluster); }
  /// Whether more than one chain reaches it (or a chain reaches it twice).
  bool shared(std::uint32_t cluster) const { return bit(shared_bits, cluster); }
  /// Notes a cluster that a new chain now holds.
  void add(std::uint32_t cluster);
  /// Notes a cluster freed (it was referenced once).
  void remove(std::uint32_t cluster);

 private:
  static bool bit(const std::vector<std::uint64_t>& bits, std::uint32_t cluster) {
    return cluster / 64 < bits.size() && (bits[cluster / 64] >> (cluster % 64) & 1) != 0;
  }
  static void set_bit(std::vector<std::uint64_t>& bits, std::uint32_t cluster, bool value);
  /// Follows a chain from first, marking its clusters, shared where they were reached before.
  void mark_chain(FatTable& table, const FatLayout& layout, std::uint32_t first);

  std::vector<std::uint64_t> referenced_bits;
  std::vector<std::uint64_t> shared_bits;
};

/// The name of an entry whose chain holds a cluster ("KEEP.BIN", a directory's name, or "the
/// root directory"), found by a walk of the volume; "another file" when none is found.
std::string entry_holding_cluster(WritableImage& image, const FatLayout& layout, FatTable& table,
                                  std::uint32_t cluster);
