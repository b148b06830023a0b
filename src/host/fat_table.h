#pragma once
// One FAT held in memory as the bytes of its sectors, changed entry by entry, with the sectors
// that changed remembered so that they can be written to every copy on the disk.

#include <cstdint>
#include <set>
#include <vector>

#include "host/bytes.h"
#include "host/fat_layout.h"

// The entries of a volume's FAT. Free is 0; chains end at end_of_chain().
class FatTable {
 public:
  /// An empty table for the layout; fill bytes() with the first FAT's sectors.
  explicit FatTable(const FatLayout& layout);

  /// The raw bytes of one FAT, as they lie on the disk.
  std::vector<Byte>& bytes() { return raw; }
  /// The value of a cluster's entry (28 bits on FAT32).
  std::uint32_t get(std::uint32_t cluster) const;
  /// Sets a cluster's entry (FAT32 keeps the entry's four high bits) and marks its sectors.
  void set(std::uint32_t cluster, std::uint32_t value);
  /// Marks the sectors of a cluster's entry as to be written, whether or not it changed.
  void mark(std::uint32_t cluster);
  /// The value that ends a chain, as written by this system.
  std::uint32_t end_mark() const;
  /// Whether a value ends a chain.
  bool ends_chain(std::uint32_t value) const { return value >= fat.end_of_chain(); }
  /// The numbers of the sectors (within one FAT) that changed since clear_marks().
  const std::set<std::uint32_t>& marked_sectors() const { return marked; }
  void clear_marks() { marked.clear(); }
  /// The free clusters of the volume.
  std::uint32_t free_count() const;

 private:
  FatLayout fat;
  std::vector<Byte> raw;
  std::set<std::uint32_t> marked;
};
