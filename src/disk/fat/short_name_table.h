#pragma once
// The slots of a directory's entries by their short name in capitals, in one flat table (open
// addressing, the slots' keys held in the table itself), so that a directory of thousands of
// entries is indexed without an allocation for each and a name is found at once.

#include <array>
#include <cstdint>
#include <vector>

#include "base/bytes.h"

// The 11 bytes of a short name in capitals: how an entry is looked up without regard to case.
using ShortNameKey = std::array<Byte, 11>;

/// The key of 11 stored name bytes.
ShortNameKey short_name_key(const Byte* name);

// Slots by name; a name may have several (a damaged directory, or names that differ in case).
class ShortNameTable {
 public:
  /// Makes room for about this many names without growing.
  void reserve(std::size_t names);
  /// Forgets every name.
  void clear();
  /// Notes a slot under a name.
  void add(const ShortNameKey& key, std::uint32_t slot);
  /// Forgets a slot under a name; nothing when it is not there.
  void remove(const ShortNameKey& key, std::uint32_t slot);
  /// Calls visit(slot) for every slot under the name.
  template <typename Visit>
  void each(const ShortNameKey& key, Visit visit) const {
    if (cells.empty()) return;
    for (std::size_t at = home(key);; at = (at + 1) & mask()) {
      const Cell& cell = cells[at];
      if (!cell.used) return;
      if (cell.key == key) visit(cell.slot);
    }
  }
  /// The lowest slot under the name; false when it has none.
  bool first(const ShortNameKey& key, std::uint32_t& slot) const;

 private:
  struct Cell {
    ShortNameKey key{};
    bool used = false;
    std::uint32_t slot = 0;
  };
  std::size_t mask() const { return cells.size() - 1; }
  std::size_t home(const ShortNameKey& key) const;
  /// Makes the table twice as large, every cell placed again.
  void grow();

  std::vector<Cell> cells;  // a power of two of them, at most half used
  std::size_t used = 0;
};
