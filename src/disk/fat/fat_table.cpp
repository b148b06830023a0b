/*
 * Serves single FAT entries out of sectors cached from the first FAT. Reads and changes both go
 * through byte_at(), which asks sector() for the sector and, before its first change, saves the
 * bytes as read and lists the sector in changed. That saved copy marks a sector as changed,
 * shields it from eviction, and is what the disk is compared with before writing. A caller sets
 * entries, may check that they still apply, then either writes the changes to each FAT copy or
 * drops them. An unreadable sector sets a flag that lasts until forget().
 */
#include "disk/fat/fat_table.h"

#include <algorithm>
#include <set>

namespace {

// Sectors are read this many at a time, and at most about this many bytes are held unchanged.
constexpr std::uint32_t ReadAheadSectors = 8;
// With 512-byte sectors the limit is reached at 2048 held sectors.
constexpr std::size_t HeldBytes = 1 << 20;

// What an entry that cannot be read is taken for: a bad cluster, neither free nor a link.
std::uint32_t bad_cluster(FatType type) {
  return type == FatType::Fat12 ? 0xFF7 : type == FatType::Fat16 ? 0xFFF7 : 0x0FFFFFF7;
}

}  // namespace

// The layout is copied but the image is only referenced, so the image must outlive the table.
FatTable::FatTable(const FatLayout& layout, WritableImage& volume_image)
    : fat(layout), image(volume_image) {}

// The pointer returned for an unchanged sector may dangle after a later call, which can evict it;
// a changed sector stays until its changes are written, dropped or forgotten.
FatTable::Sector* FatTable::sector(std::uint32_t number) {
  if (last != nullptr && last_number == number) return last;
  const auto held = sectors.find(number);
  if (held != sectors.end()) {
    last_number = number;
    return last = held->second.get();
  }
  if (number >= fat.fat_sectors) return nullptr;
  if (sectors.size() * fat.sector_bytes >= HeldBytes) {
    // Only unchanged sectors are let go: they can be read again.
    last = nullptr;
    for (auto at = sectors.begin(); at != sectors.end();)
      at = at->second->as_read.empty() ? sectors.erase(at) : std::next(at);
  }
  // The sectors around it are likely to be asked for next: a walk or a search goes in order.
  const std::uint32_t first = number - number % ReadAheadSectors;
  // The last group is cut at the end of the FAT: for sector 21 of 23, first is 16 and count is 7.
  const std::uint32_t count = std::min(ReadAheadSectors, fat.fat_sectors - first);
  std::vector<Byte> bytes(std::size_t{count} * fat.sector_bytes);
  const std::int64_t at = fat.fat_offset(0) + std::int64_t{first} * fat.sector_bytes;
  if (image.read_at(at, bytes.data(), bytes.size()) != 0) {
    // One sector alone may still be readable.
    bytes.assign(fat.sector_bytes, 0);
    if (image.read_at(fat.fat_offset(0) + std::int64_t{number} * fat.sector_bytes, bytes.data(),
                      bytes.size()) != 0)
      return nullptr;
    auto one = std::make_unique<Sector>();
    one->bytes = std::move(bytes);
    return (sectors[number] = std::move(one)).get();
  }
  for (std::uint32_t n = 0; n < count; ++n) {
    // A sector already held may carry changes, and changed or last may point to it, so it must not
    // be replaced.
    if (sectors.count(first + n) != 0) continue;
    auto read = std::make_unique<Sector>();
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(n * fat.sector_bytes);
    read->bytes.assign(from, from + fat.sector_bytes);
    sectors[first + n] = std::move(read);
  }
  return sectors[number].get();
}

Byte* FatTable::byte_at(std::uint32_t offset, bool for_change) {
  const std::uint32_t number = offset / fat.sector_bytes;
  Sector* held = sector(number);
  if (held == nullptr) {
    read_failed = true;
    return nullptr;
  }
  // Only the first change saves the bytes; saving again later would take changed bytes for what
  // the disk held.
  if (for_change && held->as_read.empty()) {
    held->as_read = held->bytes;
    changed[number] = held;
  }
  return held->bytes.data() + offset % fat.sector_bytes;
}

std::uint32_t FatTable::get(std::uint32_t cluster) {
  const std::uint32_t at = fat.fat_entry_offset(cluster);
  const std::uint32_t width = fat.type == FatType::Fat32 ? 4 : 2;
  Byte bytes[4] = {};
  // Bytes are fetched singly because a FAT12 entry can straddle two sectors: with 512-byte
  // sectors, cluster 341 has its entry at offsets 511 and 512.
  for (std::uint32_t i = 0; i < width; ++i) {
    const Byte* byte = byte_at(at + i, false);
    if (byte == nullptr) return bad_cluster(fat.type);
    bytes[i] = *byte;
  }
  switch (fat.type) {
    case FatType::Fat12: {
      // Two FAT12 entries share a byte: from the pair 0x1234 an odd cluster takes 0x123, an even
      // one 0x234.
      const std::uint32_t pair = little_endian_word(bytes);
      return cluster % 2 != 0 ? pair >> 4 : pair & 0xFFF;
    }
    case FatType::Fat16:
      return little_endian_word(bytes);
    case FatType::Fat32:
      break;
  }
  return little_endian_long(bytes) & 0x0FFFFFFF;
}

void FatTable::set(std::uint32_t cluster, std::uint32_t value) {
  const std::uint32_t at = fat.fat_entry_offset(cluster);
  // Asking for the low byte marks its sector as changed, so fetching the high byte from the next
  // sector cannot evict it and leave low dangling.
  Byte* low = byte_at(at, true);
  Byte* high = byte_at(at + 1, true);
  if (low == nullptr || high == nullptr) return;
  switch (fat.type) {
    case FatType::Fat12:
      // Only this entry's 12 bits change. For 0xABC, an odd cluster puts 0xC in the upper half of
      // low and 0xAB in high; an even one puts 0xBC in low and 0xA in the lower half of high.
      if (cluster % 2 != 0) {
        *low = static_cast<Byte>((*low & 0x0F) | (value << 4 & 0xF0));
        *high = static_cast<Byte>(value >> 4);
      } else {
        *low = static_cast<Byte>(value);
        *high = static_cast<Byte>((*high & 0xF0) | (value >> 8 & 0x0F));
      }
      return;
    case FatType::Fat16:
      // A FAT16 or FAT32 entry lies whole in one sector: its bytes follow each other.
      put_little_endian_word(low, static_cast<std::uint16_t>(value));
      return;
    case FatType::Fat32:
      break;
  }
  // The four high bits are reserved: they keep what the disk had.
  put_little_endian_long(low, (little_endian_long(low) & 0xF0000000) | (value & 0x0FFFFFFF));
}

std::uint32_t FatTable::end_mark() const {
  return fat.type == FatType::Fat12 ? 0xFFF : fat.type == FatType::Fat16 ? 0xFFFF : 0x0FFFFFFF;
}

bool FatTable::changes_still_apply() {
  std::vector<Byte> on_disk(fat.sector_bytes);
  for (const auto& [number, held] : changed) {
    if (image.read_at(fat.fat_offset(0) + std::int64_t{number} * fat.sector_bytes, on_disk.data(),
                      on_disk.size()) != 0 ||
        on_disk != held->as_read)
      return false;
  }
  return true;
}

// Unlike changes_still_apply(), this also covers sectors that were only read, for decisions that
// rest on entries left unchanged.
bool FatTable::entries_still_apply(const std::vector<std::uint32_t>& clusters) {
  std::set<std::uint32_t> numbers;
  const std::uint32_t width = fat.type == FatType::Fat32 ? 4 : 2;
  for (std::uint32_t cluster : clusters) {
    const std::uint32_t at = fat.fat_entry_offset(cluster);
    numbers.insert(at / fat.sector_bytes);
    numbers.insert((at + width - 1) / fat.sector_bytes);
  }
  std::vector<Byte> on_disk(fat.sector_bytes);
  for (std::uint32_t number : numbers) {
    const auto held = sectors.find(number);
    if (held == sectors.end()) continue;  // not read: nothing rests on it
    // A changed sector is compared by its saved copy, since its current bytes differ from the disk
    // by our own changes.
    const std::vector<Byte>& read =
        held->second->as_read.empty() ? held->second->bytes : held->second->as_read;
    if (image.read_at(fat.fat_offset(0) + std::int64_t{number} * fat.sector_bytes, on_disk.data(),
                      on_disk.size()) != 0 ||
        on_disk != read)
      return false;
  }
  return true;
}

// One copy is finished before the next begins. After a failure some sectors may already be on the
// disk, but all stay listed as changed, so a repeated call writes every one again.
bool FatTable::write_changes() {
  for (std::uint32_t copy = 0; copy < fat.fat_count; ++copy) {
    for (auto at = changed.begin(); at != changed.end();) {
      // Sectors that follow each other go in one write.
      const std::uint32_t first = at->first;
      std::vector<Byte> run;
      std::uint32_t count = 0;
      // The map is in sector order, so changed sectors 3, 4, 5 and 9 make two writes.
      for (; at != changed.end() && at->first == first + count; ++at, ++count)
        run.insert(run.end(), at->second->bytes.begin(), at->second->bytes.end());
      if (image.write_at(fat.fat_offset(copy) + std::int64_t{first} * fat.sector_bytes, run.data(),
                         run.size()) != 0)
        return false;
    }
  }
  // The saved copies go only once every FAT copy is written.
  for (auto& [number, held] : changed) held->as_read.clear();
  changed.clear();
  return true;
}

void FatTable::drop_changes() {
  for (auto& [number, held] : changed) {
    held->bytes = held->as_read;
    held->as_read.clear();
  }
  changed.clear();
}

// Must be called before write_changes(), which clears the saved copies.
std::map<std::uint32_t, std::vector<Byte>> FatTable::changes_as_read() const {
  std::map<std::uint32_t, std::vector<Byte>> sectors_read;
  for (const auto& [number, held] : changed) sectors_read[number] = held->as_read;
  return sectors_read;
}

bool FatTable::restore(const std::map<std::uint32_t, std::vector<Byte>>& given) {
  // Held sectors would no longer match the disk once writing starts, even if it fails midway.
  forget();
  for (std::uint32_t copy = 0; copy < fat.fat_count; ++copy)
    for (const auto& [number, bytes] : given)
      if (image.write_at(fat.fat_offset(copy) + std::int64_t{number} * fat.sector_bytes,
                         bytes.data(), bytes.size()) != 0)
        return false;
  return true;
}

// A failed read here leaves value untouched and does not make failed() true.
bool FatTable::get_in_copy(std::uint32_t copy, std::uint32_t cluster, std::uint32_t& value) {
  const std::uint32_t at = fat.fat_entry_offset(cluster);
  Byte bytes[4] = {};
  const std::size_t width = fat.type == FatType::Fat32 ? 4 : 2;
  if (image.read_at(fat.fat_offset(copy) + at, bytes, width) != 0) return false;
  switch (fat.type) {
    case FatType::Fat12: {
      const std::uint32_t pair = little_endian_word(bytes);
      value = cluster % 2 != 0 ? pair >> 4 : pair & 0xFFF;
      return true;
    }
    case FatType::Fat16:
      value = little_endian_word(bytes);
      return true;
    case FatType::Fat32:
      break;
  }
  value = little_endian_long(bytes) & 0x0FFFFFFF;
  return true;
}

void FatTable::forget() {
  // last and changed point into sectors, so they are cleared along with it.
  last = nullptr;
  changed.clear();
  sectors.clear();
  read_failed = false;
}

std::uint32_t FatTable::count_free() {
  std::uint32_t count = 0;
  // Cluster numbers start at 2: a volume of 100 clusters has entries 2 to 101.
  for (std::uint32_t cluster = 2; cluster < fat.cluster_count + 2; ++cluster)
    if (get(cluster) == 0) ++count;
  return count;
}
