#include "host/directory_lock.h"

#include <fcntl.h>

#include <cerrno>

#include "host/dos_streams.h"

namespace {

// Removes the temporary files of earlier runs from a directory. A listing or removal that fails
// leaves those files for a later run; nothing depends on them.
void remove_temporaries(HostFiles& files, const std::string& directory) {
  std::vector<std::string> names;
  if (files.list(directory, names) != 0) return;
  for (const std::string& name : names)
    if (is_temporary_name(name)) files.remove(join_host(directory, name));
}

}  // namespace

DirectoryLockResult DirectoryLocks::lock(HostFiles& files, const std::string& directory) {
  const int handle = files.open(directory, O_RDONLY | O_DIRECTORY, 0);
  if (handle < 0) return DirectoryLockResult::Unavailable;
  FileStatus status;
  if (files.handle_status(handle, status) != 0) {
    files.close(handle);
    return DirectoryLockResult::Unavailable;
  }
  // A second handle on a directory this run holds would meet this run's own lock.
  for (const HeldLock& lock : held)
    if (lock.device == status.device && lock.node == status.node) {
      files.close(handle);
      return DirectoryLockResult::Held;
    }
  if (files.lock(handle) != 0) {
    const bool in_use = errno == EWOULDBLOCK;
    files.close(handle);
    return in_use ? DirectoryLockResult::InUse : DirectoryLockResult::Unavailable;
  }
  held.push_back({&files, handle, status.device, status.node, directory});
  return DirectoryLockResult::Held;
}

void DirectoryLocks::remove_stale_temporaries() {
  for (const HeldLock& lock : held) remove_temporaries(*lock.files, lock.directory);
}

void DirectoryLocks::release_all() {
  for (const HeldLock& lock : held) lock.files->close(lock.handle);
  held.clear();
}
