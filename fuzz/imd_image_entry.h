#pragma once
// Fuzz entry for the ImageDisk reader: the input is an ImageDisk file. Decoding ends with a
// problem or with a sector image whose sizes agree (within the diskette bound); the file then
// reads as the FAT reader's fuzz entry requires.

#include <string>
#include <vector>

#include "disk/imd_image.h"
#include "fat_image_entry.h"

namespace fuzz {

/// Decodes the input as an ImageDisk file; the empty text when all is well, else the problem.
inline std::string fuzz_imd_image(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> file(data, data + size);
  ImdSectors sectors;
  std::string problem;
  if (decode_imd(file, sectors, problem)) {
    if (!problem.empty()) return "a decoded file reports a problem";
    const std::size_t count =
        std::size_t{sectors.cylinders} * sectors.heads * sectors.sectors_per_track;
    if (sectors.readable.size() != count) return "the sector flags do not fit the geometry";
    if (sectors.bytes.size() != count * sectors.sector_bytes)
      return "the bytes do not fit the geometry";
    if (sectors.bytes.size() > LargestImdImage) return "an image beyond the diskette bound";
  } else if (problem.empty()) {
    return "a refused file gives no reason";
  }
  install_fixture::ScratchDirectory scratch;
  const std::string path = scratch.path + "/disk.imd";
  install_fixture::put_file(path, input_bytes(data, size));
  return check_image_file(path);
}

}  // namespace fuzz
