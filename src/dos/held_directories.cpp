/*
 * Keeps the handle of each locked directory under its host path, so that later lookups by path or
 * by name are answered from this map without asking the host.
 */
#include "dos/held_directories.h"

#include "dos/dos_paths.h"

DirectoryLockResult HeldDirectories::hold(HostFiles& files, const std::string& host_directory) {
  DirectoryHandle locked;
  const DirectoryLockResult result = locks.lock(files, host_directory, &locked);
  // A directory without an open handle stays unrecorded, and both lookups then miss it. A path
  // held twice keeps its first handle.
  if (result == DirectoryLockResult::Held && locked.is_open())
    by_path.emplace(host_directory, locked);
  return result;
}

DirectoryHandle HeldDirectories::handle(const std::string& host_path) const {
  const auto held = by_path.find(host_path);
  return held == by_path.end() ? DirectoryHandle() : held->second;
}

bool HeldDirectories::component(const std::string& directory, const std::string& name,
                                std::string& host_path) const {
  if (by_path.empty()) return false;
  const std::string exact = join_host(directory, name);
  if (by_path.count(exact) != 0) {
    host_path = exact;
    return true;
  }
  // Without regard to case, the first in byte order, as a listing is searched.
  const std::string prefix = join_host(directory, "");
  for (const auto& [path, handle] : by_path) {
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string last = path.substr(prefix.size());
    // A remainder with a slash lies deeper: below /lib/, /lib/a/b leaves a/b. The map's order puts
    // LIB before lib when Lib is sought.
    if (last.find('/') == std::string::npos && same_without_case(last, name)) {
      host_path = path;
      return true;
    }
  }
  return false;
}
