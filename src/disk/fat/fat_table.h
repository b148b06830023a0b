#pragma once
// The first FAT of a volume, read sector by sector as it is needed and changed entry by entry.
// Each changed sector keeps what the disk held when it was read, so that a writer can tell
// whether another program changed it since, and is written to every FAT copy.

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "disk/fat/fat_layout.h"
#include "disk/writable_image.h"

// The entries of a volume's FAT. Free is 0; chains end at end_of_chain(). A sector that cannot
// be read makes failed() true and reads as bad clusters, which end every chain and are never
// taken as free, so a caller checks failed() once its walk is done.
class FatTable {
 public:
  /// A table of the volume's FAT in the image; nothing is read yet.
  FatTable(const FatLayout& layout, WritableImage& image);

  /// The value of a cluster's entry (28 bits on FAT32).
  std::uint32_t get(std::uint32_t cluster);
  /// Sets a cluster's entry (FAT32 keeps the entry's four high bits).
  void set(std::uint32_t cluster, std::uint32_t value);
  /// Whether a sector could not be read since the last forget().
  bool failed() const { return read_failed; }
  /// The value that ends a chain, as written by this system.
  std::uint32_t end_mark() const;
  /// Whether a value ends a chain.
  bool ends_chain(std::uint32_t value) const { return value >= fat.end_of_chain(); }

  /// Whether any entry was set since the changes were last written or dropped.
  bool has_changes() const { return !changed.empty(); }
  /// Whether every changed sector still holds on the disk (in the first FAT) what it held when
  /// it was read: false when another program wrote it since, or it cannot be read.
  bool changes_still_apply();
  /// Whether the sectors holding the entries of these clusters are on the disk (in the first
  /// FAT) as they were read: false when another program wrote them since, or they cannot be read.
  bool entries_still_apply(const std::vector<std::uint32_t>& clusters);
  /// Writes every changed sector to every FAT copy, without a flush; the written bytes are then
  /// what the disk holds. False when a write failed (the changes are kept, unwritten).
  bool write_changes();
  /// Forgets the changes: the sectors are as they were read.
  void drop_changes();
  /// The changed sectors as they were read, by number: what restore() puts back.
  std::map<std::uint32_t, std::vector<Byte>> changes_as_read() const;
  /// Writes sectors given by number into every FAT copy, without a flush, and forgets every
  /// sector read; false when a write failed.
  bool restore(const std::map<std::uint32_t, std::vector<Byte>>& sectors);
  /// A cluster's entry as FAT copy n holds it on the disk now (read past what is held); false
  /// when it cannot be read.
  bool get_in_copy(std::uint32_t copy, std::uint32_t cluster, std::uint32_t& value);
  /// Forgets every sector read (and every change), so that the next get() reads the disk again.
  void forget();
  /// The free clusters of the volume, reading the whole FAT; meaningful when failed() is false.
  std::uint32_t count_free();

 private:
  // One sector of the first FAT as read, and as changed.
  struct Sector {
    std::vector<Byte> bytes;
    std::vector<Byte> as_read;  // empty while unchanged
  };
  /// The sector, read from the disk when it is not held; nullptr when it cannot be read.
  Sector* sector(std::uint32_t number);
  /// The byte at an offset of the FAT, or nullptr (and failed()) when it cannot be read.
  Byte* byte_at(std::uint32_t offset, bool for_change);

  FatLayout fat;
  WritableImage& image;
  std::unordered_map<std::uint32_t, std::unique_ptr<Sector>> sectors;
  std::map<std::uint32_t, Sector*> changed;  // by sector number, in order
  Sector* last = nullptr;  // the sector asked for last, for walks that stay in one sector
  std::uint32_t last_number = 0;
  bool read_failed = false;
};
