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

// What an ImageDisk file holds, read in order: its sectors and the extent of its tracks.
struct ImdTracks {
  std::vector<ImdSector> sectors;
  std::size_t sector_bytes = 0;  // the same in every track that holds sectors
  unsigned last_cylinder = 0;
  unsigned last_head = 0;
  unsigned most_sectors = 0;  // in one track
  unsigned lowest_number = 255;
};

// The five bytes that begin a track record.
struct ImdTrackHeader {
  unsigned mode;
  unsigned cylinder;
  unsigned head_byte;  // the head, and flags for the cylinder and head maps that follow
  unsigned count;      // sectors in the track
  unsigned size_code;  // 128 << size_code bytes a sector
};

// Moves past the header, whose comment ends with 0x1A; false with the problem.
bool skip_header(const std::vector<unsigned char>& file, std::size_t& at, std::string& problem) {
  if (!is_imd_file(file.data(), file.size())) {
    problem = "no ImageDisk header";
    return false;
  }
  const auto header_end = std::find(file.begin(), file.end(), 0x1A);
  if (header_end == file.end()) {
    problem = "the header's comment is not ended";
    return false;
  }
  at = static_cast<std::size_t>(header_end - file.begin()) + 1;
  return true;
}

// Reads the five bytes that begin a track record; false with the problem.
bool read_track_header(const std::vector<unsigned char>& file, std::size_t& at,
                       ImdTrackHeader& track, std::string& problem) {
  if (file.size() - at < 5) {
    problem = "a track record is cut short";
    return false;
  }
  track = {file[at], file[at + 1], file[at + 2], file[at + 3], file[at + 4]};
  at += 5;
  if (track.mode > 5 || (track.head_byte & 0x3E) != 0) {
    problem = "a track record holds impossible values";
    return false;
  }
  if (track.size_code > 6) {
    problem = "a track has a sector size other than 128 to 8192 bytes";
    return false;
  }
  return true;
}

// Reads one sector's data record: absent, stored whole, or one byte that fills the sector;
// false with the problem.
bool read_sector_record(const std::vector<unsigned char>& file, std::size_t& at,
                        std::size_t sector_bytes, ImdSector& sector, std::string& problem) {
  const std::size_t size = file.size();
  if (at >= size) {
    problem = "a sector record is cut short";
    return false;
  }
  const unsigned type = file[at++];
  if (type > 8) {
    problem = "a sector record has an unknown type";
    return false;
  }
  sector.has_data = type != 0;
  sector.filled = type != 0 && type % 2 == 0;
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
  return true;
}

// Reads one track record: its header, its sector numbering map (past the cylinder and head
// maps, which name the sector headers; the place is the track's) and its sectors' records.
bool read_track(const std::vector<unsigned char>& file, std::size_t& at, ImdTracks& tracks,
                std::string& problem) {
  ImdTrackHeader track;
  if (!read_track_header(file, at, track, problem)) return false;
  const std::size_t track_sector_bytes = std::size_t{128} << track.size_code;
  if (track.count == 0) return true;
  if (tracks.sector_bytes == 0) tracks.sector_bytes = track_sector_bytes;
  if (track_sector_bytes != tracks.sector_bytes) {
    problem = "its tracks have sectors of different sizes";
    return false;
  }
  const unsigned head = track.head_byte & 1;
  const std::size_t maps = track.count * (1u + ((track.head_byte & 0x80) ? 1u : 0u) +
                                          ((track.head_byte & 0x40) ? 1u : 0u));
  if (file.size() - at < maps) {
    problem = "a sector map is cut short";
    return false;
  }
  const std::size_t numbers = at;
  at += maps;
  std::vector<unsigned> seen;
  for (unsigned s = 0; s < track.count; ++s) {
    ImdSector sector{track.cylinder, head, file[numbers + s], false, false, 0, 0};
    if (!read_sector_record(file, at, tracks.sector_bytes, sector, problem)) return false;
    if (std::find(seen.begin(), seen.end(), sector.number) != seen.end()) {
      problem = "a track holds the same sector number twice";
      return false;
    }
    seen.push_back(sector.number);
    tracks.lowest_number = std::min(tracks.lowest_number, sector.number);
    tracks.sectors.push_back(sector);
  }
  tracks.last_cylinder = std::max(tracks.last_cylinder, track.cylinder);
  tracks.last_head = std::max(tracks.last_head, head);
  tracks.most_sectors = std::max(tracks.most_sectors, track.count);
  return true;
}

// Reads the whole file: the header, then every track record; false with the problem.
bool parse_imd(const std::vector<unsigned char>& file, ImdTracks& tracks, std::string& problem) {
  std::size_t at = 0;
  if (!skip_header(file, at, problem)) return false;
  while (at < file.size())
    if (!read_track(file, at, tracks, problem)) return false;
  if (tracks.sectors.empty()) {
    problem = "it holds no sectors";
    return false;
  }
  return true;
}

// Lays the sectors out in order of cylinder, head and sector number. Every track gets room for
// as many sectors as the fullest one, numbered from the lowest number found; a sector the file
// does not hold stays unreadable.
bool place_sectors(const std::vector<unsigned char>& file, const ImdTracks& tracks,
                   ImdSectors& result, std::string& problem) {
  const std::size_t sector_bytes = tracks.sector_bytes;
  result.sector_bytes = sector_bytes;
  result.cylinders = tracks.last_cylinder + 1;
  result.heads = tracks.last_head + 1;
  unsigned highest_number = 0;
  for (const ImdSector& sector : tracks.sectors)
    highest_number = std::max(highest_number, sector.number);
  result.sectors_per_track =
      std::max(tracks.most_sectors, highest_number - tracks.lowest_number + 1);
  const std::size_t sector_count =
      std::size_t{result.cylinders} * result.heads * result.sectors_per_track;
  if (sector_count * sector_bytes > LargestImdImage) {
    problem = "its tracks make an image larger than any diskette";
    return false;
  }
  result.bytes.assign(sector_count * sector_bytes, 0);
  result.readable.assign(sector_count, false);
  for (const ImdSector& sector : tracks.sectors) {
    const std::size_t index =
        (std::size_t{sector.cylinder} * result.heads + sector.head) * result.sectors_per_track +
        (sector.number - tracks.lowest_number);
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
  return true;
}

}  // namespace

bool is_imd_file(const unsigned char* data, std::size_t size) {
  return size >= 4 && std::memcmp(data, "IMD ", 4) == 0;
}

bool decode_imd(const std::vector<unsigned char>& file, ImdSectors& sectors, std::string& problem) {
  ImdTracks tracks;
  ImdSectors result;
  if (!parse_imd(file, tracks, problem) || !place_sectors(file, tracks, result, problem))
    return false;
  sectors = std::move(result);
  return true;
}
