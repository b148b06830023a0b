#pragma once
// The slots of a directory's entries by their name in capitals, in one flat table (open
// addressing, the keys held in the table itself), so that a directory of thousands of entries
// is indexed without an allocation for each and a name is found at once.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/bytes.h"

// Slots by a name of a fixed number of bytes; a name may have several slots (a damaged
// directory, or names that differ only in case).
template <std::size_t KeyBytes>
class NameTable {
 public:
  using Key = std::array<Byte, KeyBytes>;

  /// Makes room for about this many names without growing.
  void reserve(std::size_t names) {
    std::size_t size = 16;
    while (size < 2 * names) size *= 2;
    if (size <= cells.size()) return;
    std::vector<Cell> old = std::move(cells);
    cells.assign(size, Cell{});
    used = 0;
    for (const Cell& cell : old)
      if (cell.used) add(cell.key, cell.slot);
  }
  /// Forgets every name.
  void clear() {
    cells.clear();
    used = 0;
  }
  /// Notes a slot under a name.
  void add(const Key& key, std::uint32_t slot) {
    if (2 * (used + 1) > cells.size()) reserve(cells.empty() ? 8 : cells.size());
    std::size_t at = home(key);
    while (cells[at].used) at = (at + 1) & mask();
    cells[at] = {key, true, slot};
    ++used;
  }
  /// Forgets a slot under a name; nothing when it is not there.
  void remove(const Key& key, std::uint32_t slot) {
    if (cells.empty()) return;
    std::size_t at = home(key);
    while (cells[at].used && !(cells[at].key == key && cells[at].slot == slot))
      at = (at + 1) & mask();
    if (!cells[at].used) return;
    // The cells after it in its run move back where their home allows, so no search stops short.
    std::size_t hole = at;
    for (std::size_t next = (hole + 1) & mask(); cells[next].used; next = (next + 1) & mask()) {
      const std::size_t wanted = home(cells[next].key);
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
  /// Calls visit(slot) for every slot under the name.
  template <typename Visit>
  void each(const Key& key, Visit visit) const {
    if (cells.empty()) return;
    for (std::size_t at = home(key);; at = (at + 1) & mask()) {
      const Cell& cell = cells[at];
      if (!cell.used) return;
      if (cell.key == key) visit(cell.slot);
    }
  }
  /// The lowest slot under the name; false when it has none.
  bool first(const Key& key, std::uint32_t& slot) const {
    bool found = false;
    each(key, [&](std::uint32_t at) {
      if (!found || at < slot) slot = at;
      found = true;
    });
    return found;
  }

 private:
  struct Cell {
    Key key{};
    bool used = false;
    std::uint32_t slot = 0;
  };
  std::size_t mask() const { return cells.size() - 1; }
  std::size_t home(const Key& key) const {
    // FNV-1a over the key's bytes.
    std::uint64_t hash = 14695981039346656037u;
    for (Byte byte : key) hash = (hash ^ byte) * 1099511628211u;
    return static_cast<std::size_t>(hash ^ (hash >> 29)) & mask();
  }

  std::vector<Cell> cells;  // a power of two of them, at most half used
  std::size_t used = 0;
};

// The 11 bytes of a short name in capitals, as stored: how the writer looks an entry up.
using ShortNameKey = NameTable<11>::Key;
using ShortNameTable = NameTable<11>;

/// The key of 11 stored name bytes.
ShortNameKey short_name_key(const Byte* name);
