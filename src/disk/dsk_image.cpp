#include "disk/dsk_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// libdsk's header uses size_t without including its definition.
#include <stddef.h>
// clang-format off
#include <libdsk.h>
// clang-format on

#include "platform/isolated_call.h"
#include "platform/memory_file.h"

namespace {

// The most cylinders and heads any diskette drive has: a probe goes no further.
constexpr unsigned MostCylinders = 86;
constexpr unsigned MostHeads = 2;
// A diskette's file takes libdsk well under a second; one that keeps it longer is damaged.
constexpr int LibdskSeconds = 20;

// A libdsk driver open on one file, closed when it goes.
struct OpenDisk {
  DSK_PDRIVER driver = nullptr;
  ~OpenDisk() {
    if (driver != nullptr) dsk_close(&driver);
  }
};

// The sector ids of one track, as libdsk gives them; freed when they go.
struct TrackIds {
  dsk_psect_t count = 0;
  DSK_FORMAT* ids = nullptr;
  ~TrackIds() { std::free(ids); }
};

// Reads the ids of a track; false when the track holds none or cannot be read.
bool read_track_ids(DSK_PDRIVER disk, const DSK_GEOMETRY& geometry, unsigned cylinder,
                    unsigned head, TrackIds& track) {
  return dsk_ptrackids(disk, &geometry, cylinder, head, &track.count, &track.ids) == DSK_ERR_OK &&
         track.count > 0 && track.ids != nullptr;
}

// A geometry for the tracks when the file gives none (a diskette without a parameter block):
// as many cylinders and heads as hold sector ids, within what a drive has.
bool probe_geometry(DSK_PDRIVER disk, DSK_GEOMETRY& geometry) {
  if (dg_stdformat(&geometry, FMT_720K, nullptr, nullptr) != DSK_ERR_OK) return false;
  geometry.dg_cylinders = MostCylinders;
  geometry.dg_heads = MostHeads;
  unsigned cylinders = 0, heads = 1;
  for (unsigned cylinder = 0; cylinder < MostCylinders; ++cylinder) {
    TrackIds first;
    if (!read_track_ids(disk, geometry, cylinder, 0, first)) break;
    cylinders = cylinder + 1;
    TrackIds second;
    if (read_track_ids(disk, geometry, cylinder, 1, second)) heads = 2;
  }
  if (cylinders == 0) return false;
  geometry.dg_cylinders = cylinders;
  geometry.dg_heads = heads;
  return true;
}

// The size code of a sector size (128 << code bytes), or -1 for a size no diskette has.
int size_code(std::size_t bytes) {
  for (int code = 0; code <= 6; ++code)
    if (bytes == std::size_t{128} << code) return code;
  return -1;
}

// Appends one track to an ImageDisk file: its record and each sector's data, or none for a
// sector that cannot be read. False with the problem when its sectors differ in size.
bool add_track(DSK_PDRIVER disk, DSK_GEOMETRY geometry, unsigned cylinder, unsigned head,
               const TrackIds& track, std::vector<unsigned char>& imd, std::string& problem) {
  const std::size_t bytes = track.ids[0].fmt_secsize;
  for (dsk_psect_t s = 0; s < track.count; ++s)
    if (track.ids[s].fmt_secsize != bytes) {
      problem = "a track holds sectors of different sizes";
      return false;
    }
  const int code = size_code(bytes);
  if (code < 0 || track.count > 255) {
    problem = "a track has sectors of a size no diskette has";
    return false;
  }
  imd.insert(imd.end(),
             {5, static_cast<unsigned char>(cylinder), static_cast<unsigned char>(head),
              static_cast<unsigned char>(track.count), static_cast<unsigned char>(code)});
  for (dsk_psect_t s = 0; s < track.count; ++s)
    imd.push_back(static_cast<unsigned char>(track.ids[s].fmt_sector));
  geometry.dg_secsize = bytes;
  std::vector<unsigned char> data(bytes);
  for (dsk_psect_t s = 0; s < track.count; ++s) {
    if (dsk_pread(disk, &geometry, data.data(), cylinder, head, track.ids[s].fmt_sector) !=
        DSK_ERR_OK) {
      imd.push_back(0);  // no data
      continue;
    }
    imd.push_back(1);
    imd.insert(imd.end(), data.begin(), data.end());
  }
  return true;
}

}  // namespace

const char* dsk_driver_for(const unsigned char* head, std::size_t size) {
  if (size >= 3 && (std::memcmp(head, "TD\0", 3) == 0 || std::memcmp(head, "td\0", 3) == 0))
    return "tele";
  if (size >= 3 && std::memcmp(head, "CQ\x14", 3) == 0) return "copyqm";
  return nullptr;
}

const char* dsk_format_name(const char* driver) {
  return std::strcmp(driver, "tele") == 0 ? "TeleDisk image" : "CopyQM image";
}

namespace {

// The tracks of the file read through the libdsk driver, laid out as an ImageDisk file; false
// with what is wrong.
bool imd_through_libdsk(const std::vector<unsigned char>& file, const char* driver,
                        std::vector<unsigned char>& imd, std::string& problem) {
  // libdsk opens files by name: it is given the bytes read through the file seam.
  MemoryFile memory;
  if (memory.create(file) != 0) {
    problem = "it cannot be held in memory";
    return false;
  }
  OpenDisk disk;
  const dsk_err_t opened = dsk_open(&disk.driver, memory.path().c_str(), driver, nullptr);
  if (opened != DSK_ERR_OK) {
    disk.driver = nullptr;
    problem = std::string("libdsk cannot read it (") + dsk_strerror(opened) + ")";
    return false;
  }
  DSK_GEOMETRY geometry{};
  if (dsk_getgeom(disk.driver, &geometry) != DSK_ERR_OK && !probe_geometry(disk.driver, geometry)) {
    problem = "libdsk finds no tracks in it";
    return false;
  }
  const unsigned cylinders = std::min<unsigned>(geometry.dg_cylinders, MostCylinders);
  const unsigned heads = std::min<unsigned>(geometry.dg_heads, MostHeads);
  // Laid out as an ImageDisk file, the tracks are placed and checked as such a file's are.
  static constexpr char Header[] = "IMD 1.18: read through libdsk\r\n\x1A";
  imd.assign(Header, Header + sizeof Header - 1);
  for (unsigned cylinder = 0; cylinder < cylinders; ++cylinder)
    for (unsigned head = 0; head < heads; ++head) {
      TrackIds track;
      if (!read_track_ids(disk.driver, geometry, cylinder, head, track)) continue;
      if (!add_track(disk.driver, geometry, cylinder, head, track, imd, problem)) return false;
      if (imd.size() > 2 * LargestImdImage) {
        problem = "its tracks make an image larger than any diskette";
        return false;
      }
    }
  return true;
}

}  // namespace

bool decode_with_libdsk(const std::vector<unsigned char>& file, const char* driver,
                        ImdSectors& sectors, std::string& problem) {
  // libdsk's drivers trust the files they read (a damaged CopyQM header makes one follow a null
  // pointer): they read it in a child process, so that a crash or a hang there is a damaged
  // image here. The child answers with a mark and the ImageDisk bytes, or the problem.
  std::string answer;
  const Isolated run = run_isolated(
      [&] {
        std::vector<unsigned char> imd;
        std::string why;
        if (!imd_through_libdsk(file, driver, imd, why)) return "0" + why;
        return "1" + std::string(imd.begin(), imd.end());
      },
      LibdskSeconds, answer);
  switch (run) {
    case Isolated::Done:
      break;
    case Isolated::Crashed:
      problem = "libdsk fails on it (the file is damaged)";
      return false;
    case Isolated::TimedOut:
      problem = "libdsk does not finish reading it (the file is damaged)";
      return false;
    case Isolated::Unstartable:
      problem = std::string("it cannot be read (") + std::strerror(errno) + ")";
      return false;
  }
  if (answer.empty() || answer[0] != '1') {
    problem = answer.empty() ? "libdsk fails on it (the file is damaged)" : answer.substr(1);
    return false;
  }
  const std::vector<unsigned char> imd(answer.begin() + 1, answer.end());
  std::string().swap(answer);
  return decode_imd(imd, sectors, problem);
}
