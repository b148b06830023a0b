#pragma once
// The locks a run holds on the host directories it may write, so that two runs never write
// into one directory at once and a run knows which temporary files there are stale.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_files.h"

// How taking a directory's lock ended.
enum class DirectoryLockResult {
  Held,         // this run holds it now (or held it already)
  InUse,        // another run holds it
  Unavailable,  // it cannot be taken: no such directory, or a host that keeps no locks there
};

// The directory locks of one run, each on a read-only handle of the directory itself, so that
// no file is made in the user's directory. All are released when the object goes.
class DirectoryLocks {
 public:
  DirectoryLocks() = default;
  DirectoryLocks(const DirectoryLocks&) = delete;
  DirectoryLocks& operator=(const DirectoryLocks&) = delete;
  ~DirectoryLocks() { release_all(); }

  /// Takes the lock of a host directory without waiting. When held and handle is given, it gets
  /// the locked directory handle (this object's: valid until the lock is released), which
  /// names in the directory can be reached through.
  DirectoryLockResult lock(HostFiles& files, const std::string& directory,
                           DirectoryHandle* handle = nullptr);
  /// Removes from every directory locked so far the temporary files that runs before this one
  /// left there: with the lock held no other run writes there. To be called before this run
  /// writes into any of them.
  void remove_stale_temporaries();
  /// Releases every lock held.
  void release_all();

 private:
  // One held lock: its handle and which directory it is.
  struct HeldLock {
    HostFiles* files = nullptr;  // the layer the handle was opened through
    DirectoryHandle handle;
    std::uint64_t device = 0;
    std::uint64_t node = 0;
    std::string directory;
  };
  std::vector<HeldLock> held;
};
