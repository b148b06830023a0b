/*
 * Copies bytes into an anonymous memory file, reachable by a /proc path only while the object
 * holds its descriptor.
 */
#include "platform/memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

MemoryFile::~MemoryFile() {
  if (descriptor >= 0) ::close(descriptor);
}

int MemoryFile::create(const std::vector<unsigned char>& bytes) {
  if (descriptor >= 0) ::close(descriptor);
  name.clear();
  descriptor = ::memfd_create("libgraft-diskette", MFD_CLOEXEC);
  if (descriptor < 0) return -1;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::write(descriptor, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    // The descriptor stays open with the name empty, until the next create or the destructor
    // closes it.
    if (count <= 0) return -1;
    done += static_cast<std::size_t>(count);
  }
  name = "/proc/self/fd/" + std::to_string(descriptor);
  return 0;
}
