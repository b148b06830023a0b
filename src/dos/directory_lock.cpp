#include "dos/directory_lock.h"

#include <fcntl.h>

#include <cerrno>

#include "dos/dos_streams.h"

namespace {

// Removes the temporary files of earlier runs from a locked directory, through its handle. A
// listing or removal that fails leaves those files for a later run; nothing depends on them.
void remove_temporaries(HostFiles& files, DirectoryHandle directory) {
  std::vector<std::string> names;
  if (files.list_at(directory, names) != 0) return;
  for (const std::string& name : names)
    if (is_temporary_name(name)) files.remove_at(directory, name);
}

}  // namespace

DirectoryLockResult DirectoryLocks::lock(HostFiles& files, const std::string& directory,
                                         DirectoryHandle* held_handle) {
  const DirectoryHandle handle = files.open_directory(directory);
  if (!handle.is_open()) return DirectoryLockResult::Unavailable;
  FileStatus status;
  if (files.directory_status(handle, status) != 0) {
    files.close_directory(handle);
    return DirectoryLockResult::Unavailable;
  }
  // A second handle on a directory this run holds would meet this run's own lock.
  for (const HeldLock& lock : held)
    if (lock.device == status.device && lock.node == status.node) {
      files.close_directory(handle);
      if (held_handle != nullptr) *held_handle = lock.handle;
      return DirectoryLockResult::Held;
    }
  if (files.lock_directory(handle) != 0) {
    const bool in_use = errno == EWOULDBLOCK;
    files.close_directory(handle);
    return in_use ? DirectoryLockResult::InUse : DirectoryLockResult::Unavailable;
  }
  held.push_back({&files, handle, status.device, status.node, directory});
  if (held_handle != nullptr) *held_handle = handle;
  return DirectoryLockResult::Held;
}

void DirectoryLocks::remove_stale_temporaries() {
  for (const HeldLock& lock : held) remove_temporaries(*lock.files, lock.handle);
}

void DirectoryLocks::release_all() {
  for (const HeldLock& lock : held) lock.files->close_directory(lock.handle);
  held.clear();
}
