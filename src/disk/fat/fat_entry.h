#pragma once
// One 32-byte FAT directory entry as DOS sees it: its short name, attributes, first cluster,
// size, and date and time.

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "disk/fat/fat_fields.h"
#include "disk/fat/fat_layout.h"
#include "platform/host_files.h"

// The bytes of one directory entry.
inline constexpr std::size_t FatEntryBytes = DirectoryEntry::Bytes;

// A file or directory entry of a FAT directory.
struct FatEntry {
  std::string name;  // "NAME.EXT" or "NAME", as stored (code page 437)
  Byte attributes = 0;
  std::uint32_t first_cluster = 0;
  std::uint32_t size = 0;
  std::uint16_t date = 0;  // (year - 1980) x 512 + month x 32 + day
  std::uint16_t time = 0;  // hours x 2048 + minutes x 32 + seconds / 2
  /// Index of the entry in its directory (counted in 32-byte entries).
  std::uint32_t slot = 0;
  bool is_directory() const { return (attributes & FatDirectory) != 0; }
};

// What one raw entry is.
enum class FatSlot {
  End,    // first byte 0: no Entry follows in the directory
  Skip,   // deleted, a long-name part, the volume label, . or .., or no name
  Entry,  // a file or directory as DOS lists it
};

/// The name that an entry's 11 name bytes spell as DOS lists it ("DLIB22.VSL", "README"); ""
/// when the base name is blank.
std::string short_name_text(const Byte* name);
/// What one raw 32-byte entry is, without reading its name.
FatSlot fat_entry_kind(const Byte* raw);
/// The first cluster a raw entry names.
std::uint32_t fat_entry_cluster(const Byte* raw, FatType type);
/// Reads one raw 32-byte entry; for FatSlot::Entry fills the entry (all but its slot).
FatSlot decode_fat_entry(const Byte* raw, FatType type, FatEntry& entry);

/// A FAT date and time as a host time, read as local time. Words that name no moment (month 0
/// or over 12, day 0 or past the month's end, hour over 23, minute over 59, seconds field over
/// 29) give 1980-01-01 00:00 local time, the first moment FAT holds.
FileTime fat_file_time(std::uint16_t date, std::uint16_t time);
