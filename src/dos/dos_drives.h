#pragma once
// DOS drives on host directories and disk images: what is in each drive, the library
// directories a run holds, and DOS paths resolved over both.

#include <string>
#include <string_view>

#include "dos/directory_lock.h"
#include "dos/dos_paths.h"
#include "dos/drive_stacks.h"
#include "dos/held_directories.h"
#include "platform/host_files.h"

// The drives of one run, all reached through one layer of host files: the drive stacks (what
// is in each drive, the current drive), the held library directories, and the resolution of
// DOS paths over both.
class DosDrives {
 public:
  /// Builds the drives from the map and the host working directory (absolute), as DriveStacks
  /// does; no library directory is held yet.
  DosDrives(HostFiles& files, DriveMap map, std::string working_directory);
  /// Closes the drives' directories, then releases the held directories, then closes the
  /// images.
  ~DosDrives() { drive_stacks.close_roots(); }
  DosDrives(const DosDrives&) = delete;
  DosDrives& operator=(const DosDrives&) = delete;

  /// The host file services every access goes through.
  HostFiles& files() { return host_files; }
  /// What is in each drive, and which drive is current.
  DriveStacks& stacks() { return drive_stacks; }
  /// The library directories this run holds.
  HeldDirectories& held() { return held_directories; }
  /// DOS paths resolved over the drives.
  DosPaths& paths() { return dos_paths; }

  /// Resolves a library directory once and holds it for the rest of the run (see
  /// HeldDirectories::hold); Unavailable when the path names no directory.
  DirectoryLockResult hold_library_directory(std::string_view dos_path);
  /// A number for the next temporary file name, different at every call of this run.
  unsigned long next_temporary_number() { return temporary_names++; }

 private:
  HostFiles& host_files;
  DriveStacks drive_stacks;
  HeldDirectories held_directories;
  DosPaths dos_paths;
  unsigned long temporary_names = 0;  // temporary file names handed out so far
};
