#include "disk/imd_image.h"

#include <algorithm>
#include <cstring>

namespace {

// One sector as the file gives it.
struct ImdSector {
  unsigned cylinder;
  unsigned head;
  unsigned number;
  bool has_data;
  bool filled;  // compressed: every byte is fill
  unsigned char fill;
  std::size_t data_at;  // offset of the data in the file, for a sector stored whole
};

}  // namespace

bool is_imd_file(const unsigned char* data, std::size_t size) {
  return size >= 4 && std::memcmp(data, "IMD ", 4) == 0;
}

bool decode_imd(const std::vector<unsigned char>& file, ImdSectors& sectors, std::string& problem) {
  if (!is_imd_file(file.data(), file.size())) {
    problem = "no ImageDisk header";
    return false;
  }
  const auto header_end = std::find(file.begin(), file.end(), 0x1A);
  if (header_end == file.end()) {
    problem = "the header's comment is not ended";
    return false;
  }
  std::size_t at = static_cast<std::size_t>(header_end - file.begin()) + 1;
  const std::size_t size = file.size();

  std::vector<ImdSector> all;
  std::size_t sector_bytes = 0;
  unsigned last_cylinder = 0;
  unsigned last_head = 0;
  unsigned most_sectors = 0;
  unsigned lowest_number = 255;
  while (at < size) {
    if (size - at < 5) {
      problem = "a track record is cut short";
      return false;
    }
    const unsigned mode = file[at];
    const unsigned cylinder = file[at + 1];
    const unsigned head_byte = file[at + 2];
    const unsigned count = file[at + 3];
    const unsigned size_code = file[at + 4];
    at += 5;
    if (mode > 5 || (head_byte & 0x3E) != 0) {
      problem = "a track record holds impossible values";
      return false;
    }
    if (size_code > 6) {
      problem = "a track has a sector size other than 128 to 8192 bytes";
      return false;
    }
    const std::size_t track_sector_bytes = std::size_t{128} << size_code;
    if (count == 0) continue;
    if (sector_bytes == 0) sector_bytes = track_sector_bytes;
    if (track_sector_bytes != sector_bytes) {
      problem = "its tracks have sectors of different sizes";
      return false;
    }
    const unsigned head = head_byte & 1;
    const std::size_t maps =
        count * (1u + ((head_byte & 0x80) ? 1u : 0u) + ((head_byte & 0x40) ? 1u : 0u));
    if (size - at < maps) {
      problem = "a sector map is cut short";
      return false;
    }
    const std::size_t numbers = at;
    at += maps;  // the cylinder and head maps name the sector headers; the place is the track's
    std::vector<unsigned> seen;
    for (unsigned s = 0; s < count; ++s) {
      if (at >= size) {
        problem = "a sector record is cut short";
        return false;
      }
      const unsigned type = file[at++];
      if (type > 8) {
        problem = "a sector record has an unknown type";
        return false;
      }
      ImdSector sector{cylinder, head, file[numbers + s], type != 0, type != 0 && type % 2 == 0,
                       0,        0};
      if (sector.filled) {
        if (at >= size) {
          problem = "a sector record is cut short";
          return false;
        }
        sector.fill = file[at++];
      } else if (sector.has_data) {
        if (size - at < sector_bytes) {
          problem = "a sector's data is cut short";
          return false;
        }
        sector.data_at = at;
        at += sector_bytes;
      }
      if (std::find(seen.begin(), seen.end(), sector.number) != seen.end()) {
        problem = "a track holds the same sector number twice";
        return false;
      }
      seen.push_back(sector.number);
      lowest_number = std::min(lowest_number, sector.number);
      all.push_back(sector);
    }
    last_cylinder = std::max(last_cylinder, cylinder);
    last_head = std::max(last_head, head);
    most_sectors = std::max(most_sectors, count);
  }
  if (all.empty()) {
    problem = "it holds no sectors";
    return false;
  }

  // Every track gets room for as many sectors as the fullest one, numbered from the lowest
  // number found; a sector the file does not hold stays unreadable.
  ImdSectors result;
  result.sector_bytes = sector_bytes;
  result.cylinders = last_cylinder + 1;
  result.heads = last_head + 1;
  unsigned highest_number = 0;
  for (const ImdSector& sector : all) highest_number = std::max(highest_number, sector.number);
  result.sectors_per_track = std::max(most_sectors, highest_number - lowest_number + 1);
  const std::size_t sector_count =
      std::size_t{result.cylinders} * result.heads * result.sectors_per_track;
  if (sector_count * sector_bytes > LargestImdImage) {
    problem = "its tracks make an image larger than any diskette";
    return false;
  }
  result.bytes.assign(sector_count * sector_bytes, 0);
  result.readable.assign(sector_count, false);
  for (const ImdSector& sector : all) {
    const std::size_t index =
        (std::size_t{sector.cylinder} * result.heads + sector.head) * result.sectors_per_track +
        (sector.number - lowest_number);
    if (result.readable[index]) {
      problem = "a track is given twice";
      return false;
    }
    if (!sector.has_data) continue;
    unsigned char* place = result.bytes.data() + index * sector_bytes;
    if (sector.filled)
      std::memset(place, sector.fill, sector_bytes);
    else
      std::memcpy(place, file.data() + sector.data_at, sector_bytes);
    result.readable[index] = true;
  }
  sectors = std::move(result);
  return true;
}
