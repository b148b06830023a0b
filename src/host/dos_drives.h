#pragma once
// DOS drives on host directories: the drive map, diskette stacks, and DOS path resolution.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_files.h"

inline constexpr int DriveCount = 26;

// The directories given for each drive letter (index 0 = A:). A: and B: may hold a stack of
// diskettes; every other drive holds at most one directory.
struct DriveMap {
  std::array<std::vector<std::string>, DriveCount> directories;
};

// The drives of one run: which directory is in each drive, the current drive and directory.
class DosDrives {
 public:
  /// Builds the drives from the map and the host working directory (absolute). Drive A: that the
  /// map does not give is the working directory. The current drive is the one whose directory
  /// holds the working directory most closely, as the host finds them (links followed); C: when
  /// none does. A directory the host cannot look up is taken for one that holds nothing.
  DosDrives(HostFiles& files, DriveMap map, std::string working_directory);

  /// The host file services every access goes through.
  HostFiles& files() { return host_files; }
  /// The current DOS drive, 0 = A:.
  int current_drive() const { return current; }
  /// Inserts the next diskette of a stacked drive; after the last one the drive is empty.
  void insert_next_diskette(int drive);
  /// The host directory now in the drive, or the empty string for an empty or unmapped drive.
  std::string drive_directory(int drive) const;
  /// A number for the next temporary file name, different at every call of this run.
  unsigned long next_temporary_number() { return temporary_names++; }

  /// Resolves a DOS path to the host path of an existing file or directory; false when any
  /// component is missing, the drive is unmapped or empty, or the path leaves nothing to open.
  bool resolve_existing(std::string_view dos_path, std::string& host_path);
  /// Resolves a DOS path for a file that is to be written: every directory must exist; an
  /// existing file keeps its host name, a new one is named in capitals. Also gives the host
  /// directory that holds it.
  bool resolve_for_writing(std::string_view dos_path, std::string& host_path,
                           std::string& host_directory);
  /// The same, also giving the names in the host directory as they were when it was looked in.
  bool resolve_for_writing(std::string_view dos_path, std::string& host_path,
                           std::string& host_directory, std::vector<std::string>& directory_names);

 private:
  /// Host directory of the drive and the path's components after the drive, . dropped.
  bool split(std::string_view dos_path, std::string& root, std::vector<std::string>& parts) const;
  /// Follows the first count components from the drive's root: each name must exist, and ..
  /// goes up from an existing directory, never above the root. False when the walk fails.
  bool walk(const std::string& root, const std::vector<std::string>& parts, std::size_t count,
            std::string& host_path);
  /// Finds a name in a host directory: exact match first, else the first case-insensitive one.
  bool find_entry(const std::string& directory, const std::string& name, std::string& found);

  HostFiles& host_files;
  DriveMap drives;
  std::array<std::size_t, DriveCount> inserted{};  // index into a stack; past the end = empty
  int current = 2;
  std::vector<std::string> current_directory;  // components below the current drive's root
  unsigned long temporary_names = 0;           // temporary file names handed out so far
};
