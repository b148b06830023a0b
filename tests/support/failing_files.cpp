/*
 * Counts calls and picks the failing ones in admit, which write consults before passing data to
 * the layer below, and remembers the path of each open directory so that path_at can rebuild host
 * paths.
 */
#include "failing_files.h"

#include <algorithm>
#include <cerrno>

void FailingFiles::fail_call(long n) {
  // Stored as an absolute count: after 5 calls, n = 2 gives 7, so one later call matches.
  fail_at = n == 0 ? 0 : total_calls + n;
}

void FailingFiles::fail_every(FileCall kind) {
  fail_kind_set = true;
  fail_kind = kind;
}

void FailingFiles::short_write_bytes(std::size_t bytes) {
  short_write = bytes;
}

bool FailingFiles::admit(FileCall kind) {
  ++total_calls;
  ++kind_calls[static_cast<int>(kind)];
  const bool fail =
      (fail_at != 0 && total_calls == fail_at) || (fail_kind_set && kind == fail_kind);
  if (fail) {
    failure_happened = true;
    errno = EIO;
  }
  return !fail;
}

long FailingFiles::write(FileHandle handle, const void* buffer, std::size_t size) {
  if (admit(FileCall::Write)) return below().write(handle, buffer, size);
  // The caller gets the lower layer's count, not -1; with a limit of 100, a 40-byte write still
  // goes through whole.
  if (short_write == 0) return -1;
  // A disk that fills up takes part of the data, then refuses the rest.
  return below().write(handle, buffer, std::min(size, short_write));
}

DirectoryHandle FailingFiles::open_directory(const std::string& path) {
  const DirectoryHandle directory = PassThroughFiles::open_directory(path);
  if (directory.is_open()) directory_paths[directory] = path;
  return directory;
}

int FailingFiles::close_directory(DirectoryHandle directory) {
  // Forgotten even if the close then fails.
  directory_paths.erase(directory);
  return PassThroughFiles::close_directory(directory);
}

std::string FailingFiles::path_at(DirectoryHandle directory, const std::string& name) const {
  const auto found = directory_paths.find(directory);
  return found == directory_paths.end() ? std::string() : join_host(found->second, name);
}
