/*
 * Wires one run's drives together and turns a library's DOS path into a held host directory.
 */
#include "dos/dos_drives.h"

#include <utility>

DosDrives::DosDrives(HostFiles& files, DriveMap map, std::string working_directory)
    : host_files(files),
      drive_stacks(files, std::move(map), working_directory),
      dos_paths(files, drive_stacks, held_directories) {}

DirectoryLockResult DosDrives::hold_library_directory(std::string_view dos_path) {
  std::string directory;
  // Fails for image drives too: they have no host path.
  if (!dos_paths.resolve_existing(dos_path, directory)) return DirectoryLockResult::Unavailable;
  return held_directories.hold(host_files, directory);
}
