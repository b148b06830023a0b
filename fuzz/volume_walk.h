#pragma once
// What every walk over a volume made from untrusted bytes must find: it ends, every listed name
// is found again by itself, and every file reads to exactly its size or fails a read.

#include <string>
#include <vector>

#include "disk/volume.h"

namespace fuzz {

// Bounds that keep one walk short whatever the volume claims.
inline constexpr int WalkDepth = 4;
inline constexpr int WalkEntries = 200;

/// Reads a file to its end; the empty text when it gave exactly its size or failed a read.
inline std::string check_file(VolumeFile& file) {
  char buffer[4096];
  std::int64_t total = 0;
  for (std::int64_t turn = 0; turn <= file.size() / 4096 + 1; ++turn) {
    const long count = file.read(buffer, sizeof buffer);
    if (count < 0) return {};
    if (count > static_cast<long>(sizeof buffer)) return "a read gave more than was asked";
    if (count == 0) return total == file.size() ? std::string() : "a file ended before its size";
    total += count;
  }
  return "a file read past its size";
}

/// Walks a directory and everything below it; the empty text when all is well.
inline std::string walk_volume(Volume& volume, const VolumePath& directory, int depth,
                               int& entries) {
  std::vector<std::string> names;
  if (volume.list(directory, names) != 0) return {};
  for (const std::string& name : names) {
    if (++entries > WalkEntries) return {};
    VolumePath path = directory;
    path.push_back(name);
    VolumePath stored;
    if (volume.look_up(path, stored) != 0) return "a listed name is not found: " + name;
    if (stored.back() != name) return "a listed name finds another: " + name;
    FileStatus status;
    if (volume.status(path, status) != 0) return "a listed name has no status: " + name;
    if (status.is_directory) {
      if (depth < WalkDepth) {
        std::string problem = walk_volume(volume, path, depth + 1, entries);
        if (!problem.empty()) return problem;
      }
      continue;
    }
    auto file = volume.open_for_reading(path);
    if (!file) continue;  // a file whose chain cannot be read at all
    std::string problem = check_file(*file);
    if (!problem.empty()) return problem + ": " + name;
  }
  return {};
}

}  // namespace fuzz
