#pragma once
// The slots of a directory's entries by their name in capitals, in one flat table (open
// addressing), so that a directory of thousands of entries is indexed without an allocation for
// each and a name is found at once.

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "base/bytes.h"

// Slots by a name of a fixed number of bytes; a name may have several slots (a damaged
// directory, or names that differ only in case). A cell holds the name's hash and the slot, not
// the name: the names are in the directory's own bytes, and a table of 20,000 names stays small
// enough (256 KiB) to be filled at the speed of memory. The slots that each() visits are those
// under a name of the same hash, so the caller compares the slot's name with the one it asked for.
template <std::size_t KeyBytes>
class NameTable {
 public:
  using Key = std::array<Byte, KeyBytes>;

  /// Makes room for about this many names without growing.
  void reserve(std::size_t names) {
    std::size_t size = 16;
    while (2 * size < 3 * names) size *= 2;
    if (size <= cells.size()) return;
    std::vector<Cell> old = std::move(cells);
    cells.assign(size, Cell{});
    used = 0;
    for (const Cell& cell : old)
      if (cell.slot_after != 0) place(cell);
  }
  /// Forgets every name.
  void clear() {
    cells.clear();
    used = 0;
  }
  /// Notes a slot under a name.
  void add(const Key& key, std::uint32_t slot) { add_cell(Cell{hash_of(key), slot + 1}); }
  /// Notes the slots under the names that next(key, slot) gives until it returns false. The
  /// cells of a batch of names are fetched while the batch is hashed: in a large directory each
  /// would otherwise wait on memory, the directory's own bytes having pushed the table out of
  /// the cache.
  template <typename Next>
  void add_each(Next next) {
    constexpr std::size_t Batch = 16;
    Cell batch[Batch];
    std::size_t count = 0;
    Key key;
    std::uint32_t slot = 0;
    for (bool more = next(key, slot); more; more = next(key, slot)) {
      batch[count] = Cell{hash_of(key), slot + 1};
      if (!cells.empty()) __builtin_prefetch(&cells[batch[count].hash & mask()], 1);
      if (++count == Batch) {
        for (std::size_t n = 0; n < count; ++n) add_cell(batch[n]);
        count = 0;
      }
    }
    for (std::size_t n = 0; n < count; ++n) add_cell(batch[n]);
  }
  /// Forgets a slot under a name; nothing when it is not there.
  void remove(const Key& key, std::uint32_t slot) {
    if (cells.empty()) return;
    const std::uint32_t hash = hash_of(key);
    std::size_t at = hash & mask();
    while (cells[at].slot_after != 0 &&
           !(cells[at].hash == hash && cells[at].slot_after == slot + 1))
      at = (at + 1) & mask();
    if (cells[at].slot_after == 0) return;
    // The cells after it in its run move back where their home allows, so no search stops short.
    std::size_t hole = at;
    for (std::size_t next = (hole + 1) & mask(); cells[next].slot_after != 0;
         next = (next + 1) & mask()) {
      const std::size_t wanted = cells[next].hash & mask();
      // Whether the cell's home lies cyclically after the hole and up to where it is now.
      const bool stays =
          hole <= next ? (hole < wanted && wanted <= next) : (hole < wanted || wanted <= next);
      if (stays) continue;
      cells[hole] = cells[next];
      hole = next;
    }
    cells[hole] = Cell{};
    --used;
  }
  /// Calls visit(slot) for every slot under the name, and for any slot under another name of
  /// the same hash: the caller tells them apart by the slot's own name.
  template <typename Visit>
  void each(const Key& key, Visit visit) const {
    if (cells.empty()) return;
    const std::uint32_t hash = hash_of(key);
    for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
      const Cell& cell = cells[at];
      if (cell.slot_after == 0) return;
      if (cell.hash == hash) visit(cell.slot_after - 1);
    }
  }

 private:
  struct Cell {
    std::uint32_t hash = 0;
    std::uint32_t slot_after = 0;  // the slot + 1; 0 for a free cell
  };
  std::size_t mask() const { return cells.size() - 1; }
  static std::uint32_t hash_of(const Key& key) {
    // The key's first and last eight bytes, each multiplied through and folded together: a
    // few instructions a name, where a byte at a time costs a multiplication each.
    static_assert(KeyBytes >= 8 && KeyBytes <= 16);
    std::uint64_t first = 0, last = 0;
    std::memcpy(&first, key.data(), 8);
    std::memcpy(&last, key.data() + KeyBytes - 8, 8);
    std::uint64_t hash = (first ^ 0x9E3779B97F4A7C15u) * 0xBF58476D1CE4E5B9u;
    hash = (hash ^ (hash >> 31) ^ last) * 0x94D049BB133111EBu;
    return static_cast<std::uint32_t>(hash ^ (hash >> 29) ^ (hash >> 32));
  }
  void add_cell(const Cell& cell) {
    if (3 * (used + 1) > 2 * cells.size()) reserve(cells.empty() ? 8 : cells.size());
    place(cell);
  }
  void place(const Cell& cell) {
    std::size_t at = cell.hash & mask();
    while (cells[at].slot_after != 0) at = (at + 1) & mask();
    cells[at] = cell;
    ++used;
  }

  std::vector<Cell> cells;  // a power of two of them, at most two thirds used
  std::size_t used = 0;
};

// The 11 bytes of a short name in capitals, as stored: how the writer looks an entry up.
using ShortNameKey = NameTable<11>::Key;
using ShortNameTable = NameTable<11>;

/// The key of 11 stored name bytes (inline: a large directory takes one for each entry).
inline ShortNameKey short_name_key(const Byte* name) {
  ShortNameKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = ascii_upper(name[i]);
  return key;
}
