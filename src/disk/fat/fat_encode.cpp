#include "disk/fat/fat_encode.h"

#include <cstring>
#include <ctime>

namespace {

// The characters a short name may hold besides letters, digits and bytes from 0x80 on.
bool allowed_in_short_name(Byte c) {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// Copies one part of a name in capitals into the field; false when it does not fit or holds a
// character that a short name may not.
bool fill_part(std::string_view part, Byte* field, std::size_t width) {
  if (part.size() > width) return false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    Byte c = static_cast<Byte>(part[i]);
    if (!allowed_in_short_name(c)) return false;
    if (c >= 'a' && c <= 'z') c = static_cast<Byte>(c - 'a' + 'A');
    field[i] = c;
  }
  return true;
}

}  // namespace

bool short_name_bytes(std::string_view name, Byte out[ShortNameBytes]) {
  std::memset(out, ' ', ShortNameBytes);
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || extension.find('.') != std::string_view::npos) return false;
  if (dot != std::string_view::npos && extension.empty()) return false;
  if (!fill_part(base, out + DirectoryEntry::Name, DirectoryEntry::BaseBytes) ||
      !fill_part(extension, out + DirectoryEntry::Extension, DirectoryEntry::ExtensionBytes))
    return false;
  // 0xE5 first marks a deleted entry; a name that begins with that byte is stored with 0x05.
  if (out[0] == DirectoryEntry::DeletedMark) out[0] = DirectoryEntry::E5StandIn;
  return true;
}

void fat_date_time(FileTime time, std::uint16_t& date, std::uint16_t& time_of_day) {
  const std::time_t seconds = static_cast<std::time_t>(time.seconds);
  std::tm parts{};
  int year = 0;
  if (localtime_r(&seconds, &parts) != nullptr) year = parts.tm_year + 1900;
  if (year < 1980) {
    date = 1 << 5 | 1;
    time_of_day = 0;
    return;
  }
  if (year > 2107) {
    date = static_cast<std::uint16_t>(127 << 9 | 12 << 5 | 31);
    time_of_day = static_cast<std::uint16_t>(23 << 11 | 59 << 5 | 29);
    return;
  }
  date = static_cast<std::uint16_t>((year - 1980) << 9 | (parts.tm_mon + 1) << 5 | parts.tm_mday);
  // A leap second counts as the last step of its minute.
  const int second = parts.tm_sec > 59 ? 59 : parts.tm_sec;
  time_of_day = static_cast<std::uint16_t>(parts.tm_hour << 11 | parts.tm_min << 5 | second / 2);
}
