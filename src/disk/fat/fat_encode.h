#pragma once
// What a writer puts into a FAT directory entry: a short name in capitals and a date and time
// in the FAT's two-second steps.

#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "disk/fat/fat_fields.h"
#include "platform/host_files.h"

// The bytes of a short name in a directory entry: the name and the extension.
inline constexpr std::size_t ShortNameBytes = DirectoryEntry::NameBytes;

/// The 11 bytes of a directory entry's name for a DOS file name ("NAME.EXT" or "NAME"), in
/// capitals and padded with spaces; false when the name cannot be a short name (empty, too
/// long, a second dot, a character DOS does not allow).
bool short_name_bytes(std::string_view name, Byte out[ShortNameBytes]);

/// A host time as a FAT date and time in local time, the seconds rounded down to an even count;
/// times before 1980 become 1980-01-01 00:00:00 and times after 2107 the last of 2107.
void fat_date_time(FileTime time, std::uint16_t& date, std::uint16_t& time_of_day);
