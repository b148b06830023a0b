/*
 * Finds the FAT volume in a disk image and works out where its FATs, root directory and clusters
 * lie. The search tries sector 0 as a boot sector, then as an MBR, then the DOS 1.x formats, and
 * hands what it reads to one of two layout builders. Both builders fill a local layout and pass it
 * through the same final check, which derives the cluster count and FAT type; the caller's layout
 * is written only on success. The offset methods compute from the fields alone, each building on
 * the one before, so they mean something only for a layout that passed.
 */
#include "disk/fat/fat_layout.h"

#include <cstring>

#include "disk/fat/fat_fields.h"

namespace {

// The unit of the search's own reads, whatever sector size the volume declares.
constexpr std::size_t SectorBytes = 512;

// Clearing the lowest set bit leaves 0 only for a power of two. Zero is refused, which keeps a
// zero cluster size from becoming a divisor in settle.
bool power_of_two(std::uint32_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

// The partition types that hold a FAT file system, with their hidden forms.
bool fat_partition_type(Byte type) {
  // Clearing bit 0x10 folds a hidden type onto its plain one: 0x16 becomes 0x06.
  switch (type & ~0x10) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0B:
    case 0x0C:
    case 0x0E:
      return true;
    default:
      return false;
  }
}

// A DOS 1.x format: size, media byte, sectors per cluster, root entries, sectors per FAT.
struct Dos1Format {
  std::int64_t bytes;
  Byte media;
  std::uint32_t cluster_sectors;
  std::uint32_t root_entries;
  std::uint32_t fat_sectors;
};
constexpr Dos1Format Dos1Formats[] = {
    {160 * 1024, 0xFE, 1, 64, 1},
    {180 * 1024, 0xFC, 1, 64, 2},
    {320 * 1024, 0xFF, 2, 112, 1},
    {360 * 1024, 0xFD, 2, 112, 2},
};

// Finishes a layout whose fields are read: the cluster count and the FAT type, and whether the
// metadata lies inside the available bytes.
bool settle(FatLayout& layout, bool fat32) {
  // Summed in 64 bits, since a FAT32 volume's FAT size is a full 32-bit field and the product
  // could wrap.
  const std::uint64_t metadata = std::uint64_t{layout.reserved_sectors} +
                                 std::uint64_t{layout.fat_count} * layout.fat_sectors +
                                 layout.root_sectors();
  // Also keeps the subtraction below from going under zero.
  if (metadata >= layout.total_sectors) return false;
  if (static_cast<std::int64_t>(metadata * layout.sector_bytes) > layout.volume_bytes) return false;
  // A 1.44 MB diskette has 2880 sectors and 1 + 2 x 9 + 14 = 33 of metadata, so 2847 clusters:
  // FAT12. Sectors left over at the end that fill no whole cluster are dropped. The type is chosen
  // from this count, before the FAT's size can lower it.
  std::uint64_t clusters = (layout.total_sectors - metadata) / layout.cluster_sectors;
  if (fat32)
    layout.type = FatType::Fat32;
  else if (clusters < 4085)
    layout.type = FatType::Fat12;
  else if (clusters < 65525)
    layout.type = FatType::Fat16;
  else
    return false;
  // A FAT too small for every cluster limits the clusters that can be used.
  const std::uint64_t fat_bits = std::uint64_t{layout.fat_sectors} * layout.sector_bytes * 8;
  const unsigned entry_bits = layout.type == FatType::Fat12   ? 12
                              : layout.type == FatType::Fat16 ? 16
                                                              : 32;
  // Entries 0 and 1 belong to no cluster, hence the 2 taken off below. Nine sectors of FAT12 give
  // 36864 / 12 = 3072 entries, enough for 3070 clusters.
  const std::uint64_t entries = fat_bits / entry_bits;
  if (entries < 3) return false;
  if (clusters > entries - 2) clusters = entries - 2;
  // Keeps the highest cluster number, count + 1, at 0x0FFFFFF4, below the values that mark bad
  // clusters and chain ends.
  if (fat32 && clusters > 0x0FFFFFF5 - 2) clusters = 0x0FFFFFF5 - 2;
  if (clusters == 0) return false;
  layout.cluster_count = static_cast<std::uint32_t>(clusters);
  // Must follow the assignment of cluster_count, which is_cluster compares against.
  if (fat32 && !layout.is_cluster(layout.root_cluster)) return false;
  return true;
}

}  // namespace

std::int64_t FatLayout::fat_offset(std::uint32_t copy) const {
  return volume_start +
         (std::int64_t{reserved_sectors} + std::int64_t{copy} * fat_sectors) * sector_bytes;
}

std::uint32_t FatLayout::root_sectors() const {
  // Rounds up to whole sectors: 112 entries take 3584 bytes, which is 7 sectors of 512 but 4 of
  // 1024.
  return (root_entries * std::uint32_t{DirectoryEntry::Bytes} + sector_bytes - 1) / sector_bytes;
}

std::int64_t FatLayout::root_offset() const {
  // The copy number one past the last FAT gives the byte where the FATs end.
  return fat_offset(fat_count);
}

std::int64_t FatLayout::data_offset() const {
  return root_offset() + std::int64_t{root_sectors()} * sector_bytes;
}

std::int64_t FatLayout::cluster_offset(std::uint32_t cluster) const {
  // The cluster must be 2 or more: the subtraction is unsigned, so 0 or 1 would wrap to a huge
  // offset.
  return data_offset() + std::int64_t{cluster - 2} * cluster_bytes();
}

std::uint32_t FatLayout::end_of_chain() const {
  return type == FatType::Fat12 ? 0xFF8 : type == FatType::Fat16 ? 0xFFF8 : 0x0FFFFFF8;
}

std::uint32_t FatLayout::fat_entry_offset(std::uint32_t cluster) const {
  // A FAT12 entry takes a byte and a half: cluster 2 starts at byte 3, cluster 3 in the middle of
  // byte 4.
  return type == FatType::Fat12   ? cluster + cluster / 2
         : type == FatType::Fat16 ? cluster * 2
                                  : cluster * 4;
}

bool layout_from_boot_sector(const Byte* sector, std::int64_t start, std::int64_t available,
                             FatLayout& layout) {
  FatLayout read;
  read.volume_start = start;
  read.volume_bytes = available;
  read.sector_bytes = little_endian_word(sector + BootSector::BytesPerSector);
  read.cluster_sectors = sector[BootSector::SectorsPerCluster];
  read.reserved_sectors = little_endian_word(sector + BootSector::ReservedSectors);
  read.fat_count = sector[BootSector::FatCount];
  read.root_entries = little_endian_word(sector + BootSector::RootEntries);
  const std::uint16_t short_total = little_endian_word(sector + BootSector::TotalSectors16);
  read.total_sectors =
      short_total != 0 ? short_total : little_endian_long(sector + BootSector::TotalSectors32);
  read.media = sector[BootSector::Media];
  read.fat_sectors = little_endian_word(sector + BootSector::FatSectors16);
  // A zero 16-bit FAT size is what tells FAT32 apart here; the root entry count must then be zero,
  // and nonzero otherwise.
  const bool fat32 = read.fat_sectors == 0;
  if (fat32) {
    read.fat_sectors = little_endian_long(sector + BootSector::Fat32FatSectors);
    read.root_cluster = little_endian_long(sector + BootSector::Fat32RootCluster);
    read.info_sector = little_endian_word(sector + BootSector::Fat32InfoSector);
    if (read.root_entries != 0) return false;
  } else if (read.root_entries == 0) {
    return false;
  }
  if (!power_of_two(read.sector_bytes) || read.sector_bytes < 128 || read.sector_bytes > 4096)
    return false;
  // These range checks come before settle, which divides by the cluster size.
  if (!power_of_two(read.cluster_sectors) || read.cluster_bytes() > 65536) return false;
  if (read.reserved_sectors == 0 || read.fat_count == 0 || read.fat_count > 4) return false;
  if (read.fat_sectors == 0 || read.total_sectors == 0) return false;
  if (read.media != 0xF0 && read.media < 0xF8) return false;
  if (!settle(read, fat32)) return false;
  layout = read;
  return true;
}

bool layout_without_parameter_block(std::int64_t image_bytes, Byte media, FatLayout& layout) {
  for (const Dos1Format& format : Dos1Formats) {
    if (format.bytes != image_bytes || format.media != media) continue;
    FatLayout read;
    read.has_parameter_block = false;
    read.volume_bytes = image_bytes;
    read.cluster_sectors = format.cluster_sectors;
    read.root_entries = format.root_entries;
    read.fat_sectors = format.fat_sectors;
    // Sector size, reserved sectors and FAT count keep FatLayout's defaults (512, 1, 2). For 360
    // KB that gives 720 sectors, 1 + 4 + 7 = 12 of metadata and 708 / 2 = 354 clusters.
    read.total_sectors = static_cast<std::uint32_t>(image_bytes / 512);
    read.media = media;
    if (!settle(read, false)) return false;
    layout = read;
    return true;
  }
  return false;
}

FatSearch find_fat_volume(ImageSource& image, FatLayout& layout) {
  std::int64_t data_bytes = image.size();
  if (data_bytes < static_cast<std::int64_t>(SectorBytes)) return FatSearch::NotFat;
  Byte sector[SectorBytes];

  // A fixed VHD is its raw data followed by a footer; the footer's disk type 2 means fixed.
  FatContainer container = FatContainer::WholeImage;
  // A last sector that cannot be read (a diskette damaged there) is simply no footer.
  if (data_bytes >= static_cast<std::int64_t>(2 * SectorBytes) &&
      image.read_at(data_bytes - static_cast<std::int64_t>(SectorBytes), sector, SectorBytes) ==
          0 &&
      std::memcmp(sector + VhdFooter::Cookie, "conectix", 8) == 0) {
    if (big_endian_long(sector + VhdFooter::DiskType) != VhdFooter::FixedDisk)
      return FatSearch::NotFat;
    // Leaves the footer out of every later size check and out of the volume's bytes.
    data_bytes -= static_cast<std::int64_t>(SectorBytes);
    container = FatContainer::FixedVhd;
  }

  if (image.read_at(0, sector, SectorBytes) != 0) return FatSearch::Unreadable;
  // Tried before the MBR, because a boot sector may end in the same two signature bytes.
  if (layout_from_boot_sector(sector, 0, data_bytes, layout)) {
    layout.container = container;
    return FatSearch::Found;
  }

  // An MBR: the first primary partition of a FAT type holds the volume.
  if (sector[BootSector::Signature] == BootSector::SignatureFirst &&
      sector[BootSector::Signature + 1] == BootSector::SignatureSecond) {
    const Byte* entries = sector + PartitionTable::Entries;
    bool table = true;
    // The mask accepts 0x00 and 0x80 alone; any other status in the four entries means the sector
    // is not taken as a partition table.
    for (std::size_t entry = 0; entry < PartitionTable::EntryCount; ++entry)
      if ((entries[entry * PartitionTable::EntryBytes + PartitionTable::Status] & 0x7F) != 0)
        table = false;
    for (std::size_t entry = 0; table && entry < PartitionTable::EntryCount; ++entry) {
      const Byte* slot = entries + entry * PartitionTable::EntryBytes;
      // Widened before multiplying, as a 32-bit sector number times 512 can pass 32 bits.
      const std::int64_t first =
          std::int64_t{little_endian_long(slot + PartitionTable::FirstSector)} * 512;
      const std::int64_t count =
          std::int64_t{little_endian_long(slot + PartitionTable::SectorCount)} * 512;
      if (!fat_partition_type(slot[PartitionTable::Type]) || count == 0) continue;
      // The first entry with a FAT type and a nonzero size settles the search: if it fails, later
      // entries are not tried.
      if (first <= 0 || first + static_cast<std::int64_t>(SectorBytes) > data_bytes)
        return FatSearch::NotFat;
      Byte boot[SectorBytes];
      if (image.read_at(first, boot, SectorBytes) != 0) return FatSearch::Unreadable;
      // A partition that claims more than the image holds is cut to what is there.
      const std::int64_t available = count < data_bytes - first ? count : data_bytes - first;
      if (!layout_from_boot_sector(boot, first, available, layout)) return FatSearch::NotFat;
      // A fixed VHD stays marked as one even when partitioned; partition_type then still records
      // the partition.
      layout.container = container == FatContainer::FixedVhd ? container : FatContainer::Partition;
      layout.partition_type = slot[PartitionTable::Type];
      return FatSearch::Found;
    }
  }

  // A DOS 1.x diskette: its size and the media byte at the start of the first FAT, followed by
  // the two bytes 0xFF that every FAT begins with.
  Byte fat_start[3];
  if (data_bytes < 515) return FatSearch::NotFat;
  if (image.read_at(512, fat_start, 3) != 0) return FatSearch::Unreadable;
  // The format is known by the exact image size, so a VHD's data is not matched.
  if (container == FatContainer::WholeImage && fat_start[1] == 0xFF && fat_start[2] == 0xFF &&
      layout_without_parameter_block(data_bytes, fat_start[0], layout))
    return FatSearch::Found;
  return FatSearch::NotFat;
}
