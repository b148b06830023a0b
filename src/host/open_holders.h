#pragma once
// The processes that hold a file open, as fuser finds them in /proc.

#include <cstdint>
#include <string>
#include <vector>

// A process that holds a file open.
struct FileHolder {
  int pid = 0;
  std::string name;  // as /proc/PID/comm gives it
};

/// The processes other than this one and those left out that hold the file (by device and
/// inode) open, as far as the runner may look.
std::vector<FileHolder> processes_holding(std::uint64_t device, std::uint64_t node,
                                          const std::vector<int>& left_out);
/// A holder as a message names it: "dosbox (process 4242)".
std::string describe_holder(const FileHolder& holder);
