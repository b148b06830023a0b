#include "disk/fat/short_name_table.h"

#include <utility>

ShortNameKey short_name_key(const Byte* name) {
  ShortNameKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = ascii_upper(name[i]);
  return key;
}

std::size_t ShortNameTable::home(const ShortNameKey& key) const {
  // FNV-1a over the 11 bytes.
  std::uint64_t hash = 14695981039346656037u;
  for (Byte byte : key) hash = (hash ^ byte) * 1099511628211u;
  return static_cast<std::size_t>(hash ^ (hash >> 29)) & mask();
}

void ShortNameTable::reserve(std::size_t names) {
  std::size_t size = 16;
  while (size < 2 * names) size *= 2;
  if (size <= cells.size()) return;
  std::vector<Cell> old = std::move(cells);
  cells.assign(size, Cell{});
  used = 0;
  for (const Cell& cell : old)
    if (cell.used) add(cell.key, cell.slot);
}

void ShortNameTable::clear() {
  cells.clear();
  used = 0;
}

void ShortNameTable::grow() {
  reserve(cells.empty() ? 8 : cells.size());
}

void ShortNameTable::add(const ShortNameKey& key, std::uint32_t slot) {
  if (2 * (used + 1) > cells.size()) grow();
  std::size_t at = home(key);
  while (cells[at].used) at = (at + 1) & mask();
  cells[at] = {key, true, slot};
  ++used;
}

void ShortNameTable::remove(const ShortNameKey& key, std::uint32_t slot) {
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

bool ShortNameTable::first(const ShortNameKey& key, std::uint32_t& slot) const {
  bool found = false;
  each(key, [&](std::uint32_t at) {
    if (!found || at < slot) slot = at;
    found = true;
  });
  return found;
}
