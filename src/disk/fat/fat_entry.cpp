#include "disk/fat/fat_entry.h"

#include <ctime>

std::string short_name_text(const Byte* name) {
  std::string base(reinterpret_cast<const char*>(name), DirectoryEntry::BaseBytes);
  std::string extension(reinterpret_cast<const char*>(name + DirectoryEntry::BaseBytes),
                        DirectoryEntry::ExtensionBytes);
  // A name that begins with the byte 0xE5 is stored with 0x05, since 0xE5 marks a deleted entry.
  if (static_cast<Byte>(base[0]) == DirectoryEntry::E5StandIn)
    base[0] = static_cast<char>(DirectoryEntry::DeletedMark);
  base.erase(base.find_last_not_of(' ') + 1);
  extension.erase(extension.find_last_not_of(' ') + 1);
  if (base.empty()) return "";
  return extension.empty() ? base : base + "." + extension;
}

FatSlot fat_entry_kind(const Byte* raw) {
  if (raw[DirectoryEntry::Name] == DirectoryEntry::EndMark) return FatSlot::End;
  if (raw[DirectoryEntry::Name] == DirectoryEntry::DeletedMark) return FatSlot::Skip;
  const Byte attributes = raw[DirectoryEntry::Attributes];
  if ((attributes & FatLongName) == FatLongName || (attributes & FatVolumeLabel) != 0)
    return FatSlot::Skip;
  if (raw[DirectoryEntry::Name] == '.') return FatSlot::Skip;  // . and .. of a subdirectory
  // A name of blanks alone is no name.
  for (std::size_t i = 0; i < DirectoryEntry::NameBytes; ++i)
    if (raw[DirectoryEntry::Name + i] != ' ') return FatSlot::Entry;
  return FatSlot::Skip;
}

std::uint32_t fat_entry_cluster(const Byte* raw, FatType type) {
  std::uint32_t cluster = little_endian_word(raw + DirectoryEntry::ClusterLow);
  if (type == FatType::Fat32)
    cluster |= std::uint32_t{little_endian_word(raw + DirectoryEntry::ClusterHigh)} << 16;
  return cluster;
}

FatSlot decode_fat_entry(const Byte* raw, FatType type, FatEntry& entry) {
  const FatSlot kind = fat_entry_kind(raw);
  if (kind != FatSlot::Entry) return kind;
  entry.name = short_name_text(raw + DirectoryEntry::Name);
  entry.attributes = raw[DirectoryEntry::Attributes];
  entry.first_cluster = fat_entry_cluster(raw, type);
  entry.size = little_endian_long(raw + DirectoryEntry::Size);
  entry.time = little_endian_word(raw + DirectoryEntry::Time);
  entry.date = little_endian_word(raw + DirectoryEntry::Date);
  return FatSlot::Entry;
}

namespace {

// Whether date and time words name a moment that a calendar and a clock can show.
bool names_a_moment(std::uint16_t date, std::uint16_t time) {
  const int year = 1980 + (date >> 9);
  const int month = (date >> 5) & 15;
  const int day = date & 31;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  if (day > MonthDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  return (time >> 11) <= 23 && ((time >> 5) & 63) <= 59 && (time & 31) <= 29;
}

}  // namespace

FileTime fat_file_time(std::uint16_t date, std::uint16_t time) {
  // Words that name no moment (0x0000, which some copiers write, among them) would otherwise
  // be carried into a neighbouring day by mktime; they stand for the first moment FAT holds.
  if (!names_a_moment(date, time)) {
    date = 0x0021;  // 1980-01-01: month 1 (x 32), day 1
    time = 0;
  }
  std::tm parts{};
  parts.tm_year = 80 + (date >> 9);
  parts.tm_mon = ((date >> 5) & 15) - 1;
  parts.tm_mday = date & 31;
  parts.tm_hour = time >> 11;
  parts.tm_min = (time >> 5) & 63;
  parts.tm_sec = (time & 31) * 2;
  parts.tm_isdst = -1;  // whether summer time applied on that day is the host's to say
  const std::time_t seconds = std::mktime(&parts);
  if (seconds == static_cast<std::time_t>(-1)) return {};
  return {static_cast<std::int64_t>(seconds), 0};
}
