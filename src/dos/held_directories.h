#pragma once
// The library directories a run holds: each resolved once, locked, and reached through its
// locked handle for the rest of the run.

#include <map>
#include <string>

#include "dos/directory_lock.h"
#include "platform/host_files.h"

// The held library directories of one run, by the host path each was resolved to. Every later
// open, creation, rename and removal of a name directly in one goes through its handle, so that
// the files stay in this directory even when its path is later made to lead elsewhere.
class HeldDirectories {
 public:
  /// Takes the lock of a host directory and holds it for the rest of the run. Unavailable when
  /// the path names no directory or the host keeps no lock there (it is then used by its path,
  /// as any other directory).
  DirectoryLockResult hold(HostFiles& files, const std::string& host_directory);
  /// Removes the temporary files that ended runs left in the held directories.
  void remove_stale_temporaries() { locks.remove_stale_temporaries(); }
  /// The handle of a held directory by its host path, or none.
  DirectoryHandle handle(const std::string& host_path) const;
  /// The held directory that a component in a host directory names, as a listing would find it
  /// (exact spelling first, else the first in byte order without regard to case), without
  /// asking the host: a held directory is the one resolved when it was locked, whatever the
  /// path has become since. False when none is.
  bool component(const std::string& directory, const std::string& name,
                 std::string& host_path) const;

 private:
  // The host path each directory was resolved to, and its locked handle (owned by locks). Two
  // paths to one directory share the handle.
  std::map<std::string, DirectoryHandle> by_path;
  DirectoryLocks locks;
};
