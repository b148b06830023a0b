/*
 * Reads and changes single entries in a FAT image held in memory, for the three entry widths.
 * get() and set() find an entry through the layout's byte offset, and set() then marks the sectors
 * it touched, so that a caller can write just those to the disk.
 */
#include "host/fat_table.h"

// Widened before multiplying, so the byte count is computed in std::size_t.
FatTable::FatTable(const FatLayout& layout)
    : fat(layout), raw(std::size_t{layout.fat_sectors} * layout.sector_bytes, 0) {}

std::uint32_t FatTable::get(std::uint32_t cluster) const {
  const std::size_t at = fat.fat_entry_offset(cluster);
  switch (fat.type) {
    case FatType::fat12: {
      // Two 12-bit entries share three bytes. Bytes 34 12 (hex) make the pair 0x1234: an odd
      // cluster takes 0x123, an even one 0x234.
      const std::uint32_t pair = static_cast<std::uint32_t>(raw[at] | raw[at + 1] << 8);
      return cluster % 2 != 0 ? pair >> 4 : pair & 0xFFF;
    }
    case FatType::fat16:
      return static_cast<std::uint32_t>(raw[at] | raw[at + 1] << 8);
    case FatType::fat32:
      break;
  }
  return (static_cast<std::uint32_t>(raw[at]) | static_cast<std::uint32_t>(raw[at + 1]) << 8 |
          static_cast<std::uint32_t>(raw[at + 2]) << 16 |
          static_cast<std::uint32_t>(raw[at + 3]) << 24) &
         0x0FFFFFFF;
}

void FatTable::set(std::uint32_t cluster, std::uint32_t value) {
  const std::size_t at = fat.fat_entry_offset(cluster);
  switch (fat.type) {
    case FatType::fat12:
      // The half byte that belongs to the neighbouring entry is kept. For 0xABC an odd cluster
      // puts C in the first byte's high half and AB in the second.
      if (cluster % 2 != 0) {
        raw[at] = static_cast<Byte>((raw[at] & 0x0F) | (value << 4 & 0xF0));
        raw[at + 1] = static_cast<Byte>(value >> 4);
      } else {
        raw[at] = static_cast<Byte>(value);
        raw[at + 1] = static_cast<Byte>((raw[at + 1] & 0xF0) | (value >> 8 & 0x0F));
      }
      break;
    case FatType::fat16:
      raw[at] = static_cast<Byte>(value);
      raw[at + 1] = static_cast<Byte>(value >> 8);
      break;
    case FatType::fat32:
      raw[at] = static_cast<Byte>(value);
      raw[at + 1] = static_cast<Byte>(value >> 8);
      raw[at + 2] = static_cast<Byte>(value >> 16);
      // The four high bits are reserved: they keep what the disk had.
      raw[at + 3] = static_cast<Byte>((raw[at + 3] & 0xF0) | (value >> 24 & 0x0F));
      break;
  }
  mark(cluster);
}

void FatTable::mark(std::uint32_t cluster) {
  const std::uint32_t at = fat.fat_entry_offset(cluster);
  // A FAT12 entry touches two bytes too. With 512-byte sectors an entry at byte 511 marks sectors
  // 0 and 1.
  const std::uint32_t width = fat.type == FatType::fat32 ? 4 : 2;
  marked.insert(at / fat.sector_bytes);
  marked.insert((at + width - 1) / fat.sector_bytes);
}

std::uint32_t FatTable::end_mark() const {
  return fat.type == FatType::fat12 ? 0xFFF : fat.type == FatType::fat16 ? 0xFFFF : 0x0FFFFFFF;
}

std::uint32_t FatTable::free_count() const {
  std::uint32_t count = 0;
  // Cluster numbers start at 2, so the last is cluster_count + 1.
  for (std::uint32_t cluster = 2; cluster < fat.cluster_count + 2; ++cluster)
    if (get(cluster) == 0) ++count;
  return count;
}
