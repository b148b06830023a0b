/*
 * Finds the processes that have a given file open by walking /proc and comparing device and inode
 * of each open descriptor. Entries that cannot be read, such as those of other users or of
 * processes that have just ended, are skipped, so an empty result does not prove that nobody holds
 * the file.
 */
#include "host/open_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

std::vector<FileHolder> processes_holding(std::uint64_t device, std::uint64_t node,
                                          const std::vector<int>& left_out) {
  std::vector<FileHolder> holders;
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return holders;
  const int self = ::getpid();
  while (const dirent* process = ::readdir(processes)) {
    char* end = nullptr;
    const long pid = std::strtol(process->d_name, &end, 10);
    // Only names that are numbers throughout are processes: "1234" passes, "meminfo" does not.
    // This process is left out.
    if (end == process->d_name || *end != 0 || pid == self) continue;
    if (std::find(left_out.begin(), left_out.end(), pid) != left_out.end()) continue;
    const std::string base = std::string("/proc/") + process->d_name;
    DIR* descriptors = ::opendir((base + "/fd").c_str());
    if (descriptors == nullptr) continue;
    bool holds = false;
    while (const dirent* descriptor = ::readdir(descriptors)) {
      if (descriptor->d_name[0] == '.') continue;
      struct stat target {};
      // stat follows the descriptor's link to the open file, so a match does not depend on the
      // path it was opened by.
      if (::stat((base + "/fd/" + descriptor->d_name).c_str(), &target) != 0) continue;
      if (static_cast<std::uint64_t>(target.st_dev) == device &&
          static_cast<std::uint64_t>(target.st_ino) == node) {
        holds = true;
        break;
      }
    }
    ::closedir(descriptors);
    if (!holds) continue;
    std::ifstream comm(base + "/comm");
    std::string name;
    // The name stays empty if the process has ended meanwhile; the holder is still listed.
    std::getline(comm, name);
    holders.push_back({static_cast<int>(pid), name});
  }
  ::closedir(processes);
  return holders;
}

std::string describe_holder(const FileHolder& holder) {
  return holder.name + " (process " + std::to_string(holder.pid) + ")";
}
