#pragma once
// ImageDisk (.imd) files: a text header ended by 0x1A, then one record per track with its
// sector numbering map, optional cylinder and head maps, and a data record per sector (absent,
// stored whole, or one byte that fills the sector). Turned into a linear sector image.

#include <cstddef>
#include <string>
#include <vector>

// The sectors of an ImageDisk file laid out in order of cylinder, head and sector number.
struct ImdSectors {
  std::vector<unsigned char> bytes;
  std::size_t sector_bytes = 0;
  std::vector<bool> readable;  // one per sector; false where the file holds no data
  unsigned cylinders = 0;
  unsigned heads = 0;
  unsigned sectors_per_track = 0;
};

// The largest linear image made from an ImageDisk file: well above any diskette.
inline constexpr std::size_t LargestImdImage = 8 * 1024 * 1024;

/// Whether a file begins as an ImageDisk file does ("IMD ").
bool is_imd_file(const unsigned char* data, std::size_t size);
/// Decodes a whole ImageDisk file; false with what is wrong (damage, sizes that differ from
/// track to track, an image larger than LargestImdImage).
bool decode_imd(const std::vector<unsigned char>& file, ImdSectors& sectors, std::string& problem);
