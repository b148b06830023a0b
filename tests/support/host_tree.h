#pragma once
// A picture of a host directory tree, to show that a run left every entry as it found it: the
// same names, bytes, modification times (to the nanosecond) and modes, directories included.

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host_files.h"

namespace tree {

// One entry of the tree as the host has it.
struct Entry {
  bool directory = false;
  std::string bytes;
  FileTime modified;
  unsigned mode = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Every entry under the root and the root itself, by path relative to the root.
using Snapshot = std::map<std::string, Entry>;

/// The entry at a host path (a directory without bytes); a default entry for none.
inline Entry entry_of(const std::filesystem::path& path) {
  Entry entry;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return entry;
  entry.directory = S_ISDIR(info.st_mode);
  entry.modified = {static_cast<std::int64_t>(info.st_mtim.tv_sec),
                    static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
  entry.mode = static_cast<unsigned>(info.st_mode);  // the kind of entry and its permissions
  if (!entry.directory) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    entry.bytes = bytes.str();
  }
  return entry;
}

/// The picture of the tree under root.
inline Snapshot snapshot(const std::string& root) {
  Snapshot result;
  result["."] = entry_of(root);
  for (const auto& found : std::filesystem::recursive_directory_iterator(root))
    result[std::filesystem::relative(found.path(), root).string()] = entry_of(found.path());
  return result;
}

// What differs between two pictures, one line each; empty when they are the same.
inline std::vector<std::string> differences(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> found;
  for (const auto& [path, entry] : before) {
    const auto now = after.find(path);
    if (now == after.end()) {
      found.push_back("gone: " + path);
      continue;
    }
    if (now->second.bytes != entry.bytes) found.push_back("bytes changed: " + path);
    if (now->second.modified != entry.modified) found.push_back("time changed: " + path);
    if (now->second.mode != entry.mode) found.push_back("mode changed: " + path);
    if (now->second.directory != entry.directory) found.push_back("kind changed: " + path);
  }
  for (const auto& [path, entry] : after)
    if (before.find(path) == before.end()) found.push_back("new entry: " + path);
  return found;
}

/// Gives a host file or directory a modification and access time; false when it cannot.
inline bool set_time(const std::string& path, FileTime time) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(time.seconds);
  times[0].tv_nsec = static_cast<long>(time.nanoseconds);
  times[1] = times[0];
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

/// The modification time of a host file or directory, to the nanosecond; {} for a path that
/// is not there.
inline FileTime modified_time(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {static_cast<std::int64_t>(info.st_mtim.tv_sec),
          static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

}  // namespace tree
