#pragma once
// A FAT date and time as a directory entry stores them: two 16-bit words, kept as they are when
// a file goes from one FAT volume to another, whatever they hold.

#include <cstdint>

// The date and time words of a FAT directory entry.
struct FatStamp {
  std::uint16_t date = 0;  // (year - 1980) x 512 + month x 32 + day
  std::uint16_t time = 0;  // hours x 2048 + minutes x 32 + seconds / 2
  friend bool operator==(const FatStamp&, const FatStamp&) = default;
};
