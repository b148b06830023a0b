#pragma once
// ImageDisk files written by the tests from the container's description, wrapping a raw 720 KB
// diskette image that mkfs.fat and mtools made: never with the program's own code.

#include <cstddef>
#include <string>
#include <vector>

namespace imd_files {

inline constexpr unsigned Cylinders = 80;
inline constexpr unsigned Heads = 2;
inline constexpr unsigned Sectors = 9;
inline constexpr std::size_t SectorBytes = 512;

// The order in which a track's sectors are recorded: not their numbers' order.
inline constexpr unsigned Interleave[Sectors] = {1, 6, 2, 7, 3, 8, 4, 9, 5};

// Sectors that the container marks as holding no data, as (cylinder, head, number).
struct Missing {
  unsigned cylinder, head, number;
};

// The raw image as an ImageDisk file: one track record per cylinder and head, a sector that is
// one byte repeated stored compressed; cylinder 0 carries a cylinder map and cylinder 1 a head
// map, as some drives' sector headers need.
inline std::string imd_from_raw(const std::string& raw, const std::vector<Missing>& missing = {}) {
  std::string file = "IMD 1.18: 22/12/2025 10:00:00\r\nwrapped by the test\r\n\x1A";
  for (unsigned cylinder = 0; cylinder < Cylinders; ++cylinder)
    for (unsigned head = 0; head < Heads; ++head) {
      const unsigned flags = (cylinder == 0 ? 0x80 : 0) | (cylinder == 1 ? 0x40 : 0);
      file += static_cast<char>(5);  // 250 kbps MFM
      file += static_cast<char>(cylinder);
      file += static_cast<char>(head | flags);
      file += static_cast<char>(Sectors);
      file += static_cast<char>(2);  // 512 bytes
      for (unsigned number : Interleave) file += static_cast<char>(number);
      if (flags & 0x80)
        for (unsigned n = 0; n < Sectors; ++n) file += static_cast<char>(cylinder);
      if (flags & 0x40)
        for (unsigned n = 0; n < Sectors; ++n) file += static_cast<char>(head);
      for (unsigned number : Interleave) {
        bool absent = false;
        for (const Missing& m : missing)
          absent |= m.cylinder == cylinder && m.head == head && m.number == number;
        if (absent) {
          file += '\0';
          continue;
        }
        const std::size_t at = ((cylinder * Heads + head) * Sectors + number - 1) * SectorBytes;
        const std::string sector = raw.substr(at, SectorBytes);
        if (sector.find_first_not_of(sector[0]) == std::string::npos) {
          file += static_cast<char>(2);
          file += sector[0];
        } else {
          file += static_cast<char>(1);
          file += sector;
        }
      }
    }
  return file;
}

}  // namespace imd_files
