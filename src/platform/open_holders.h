#pragma once
// The processes that hold a file open, found in /proc as fuser finds them: through one of
// their file descriptors or a mapping of the file. A program that takes no lock (DOSBox,
// mtools) is seen this way while it has an image open.

#include <cstdint>
#include <string>
#include <vector>

// A process that holds the file: its id and its name as the kernel keeps it.
struct FileHolder {
  int pid = 0;
  std::string name;  // /proc/PID/comm without its line end
};

/// The processes that hold the file with this device and inode number open, in process id
/// order: those with a file descriptor on it or a mapping of it. This process and the ones left
/// out are never listed; a process the runner may not look into, or one that ended while it was
/// looked at, is skipped.
std::vector<FileHolder> processes_holding(std::uint64_t device, std::uint64_t node,
                                          const std::vector<int>& left_out);

/// One holder as a message names it: "dosbox (process 4242)". Control characters in the name
/// are shown as '?', so that a name cannot work on the terminal.
std::string holder_phrase(const FileHolder& holder);

/// Every holder as a message names them: "dosbox (process 4242) and mtools (process 77)";
/// three or more are separated by commas, the last by " and ".
std::string holders_phrase(const std::vector<FileHolder>& holders);

/// Whether the kernel says that no process has the file open (this one included): a write
/// lease on a regular file is granted only then, and given back at once. False when anyone has
/// it open, and when the kernel cannot say (a device, a file of another owner, a file system
/// without leases): the look through /proc is then needed.
bool opened_by_no_one(const std::string& path);

// Whether anyone opened a file since the last look, from the kernel's notices (inotify): a
// look through /proc costs milliseconds, this one next to nothing, and a holder that had the
// file open before the watch began is found by the look made then. Not copyable.
class OpenWatch {
 public:
  /// Starts watching the file at the path. When the kernel cannot watch it (no inotify, too
  /// many watches), every look says that it may have been opened.
  explicit OpenWatch(const std::string& path);
  ~OpenWatch();
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  /// Whether the file may have been opened since the watch began or since the last call.
  bool opened_since();

 private:
  int notices = -1;
  bool blind = false;  // notices were lost, or can no longer come
};
