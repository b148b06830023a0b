#include "failing_files.h"

#include <algorithm>
#include <cerrno>

void FailingFiles::fail_call(long n) {
  fail_at = n == 0 ? 0 : total_calls + n;
}

void FailingFiles::fail_every(FileCall kind) {
  fail_kind_set = true;
  fail_kind = kind;
}

void FailingFiles::short_write_bytes(std::size_t bytes) {
  short_write = bytes;
}

bool FailingFiles::should_fail(FileCall kind) {
  ++total_calls;
  ++kind_calls[static_cast<int>(kind)];
  const bool fail =
      (fail_at != 0 && total_calls == fail_at) || (fail_kind_set && kind == fail_kind);
  if (fail) {
    failure_happened = true;
    errno = EIO;
  }
  return fail;
}

int FailingFiles::open(const std::string& path, int flags, unsigned mode) {
  return should_fail(FileCall::Open) ? -1 : RealFiles::open(path, flags, mode);
}

long FailingFiles::read(int handle, void* buffer, std::size_t size) {
  return should_fail(FileCall::Read) ? -1 : RealFiles::read(handle, buffer, size);
}

long FailingFiles::write(int handle, const void* buffer, std::size_t size) {
  if (!should_fail(FileCall::Write)) return RealFiles::write(handle, buffer, size);
  if (short_write == 0) return -1;
  // A disk that fills up takes part of the data, then refuses the rest.
  return RealFiles::write(handle, buffer, std::min(size, short_write));
}

std::int64_t FailingFiles::seek(int handle, std::int64_t offset) {
  return should_fail(FileCall::Seek) ? -1 : RealFiles::seek(handle, offset);
}

int FailingFiles::close(int handle) {
  // The handle is released either way, as close(2) does on a reported failure.
  const bool fail = should_fail(FileCall::Close);
  directory_paths.erase(handle);
  const int result = RealFiles::close(handle);
  return fail ? -1 : result;
}

int FailingFiles::sync(int handle) {
  return should_fail(FileCall::Sync) ? -1 : RealFiles::sync(handle);
}

int FailingFiles::start_writeback(int handle) {
  return should_fail(FileCall::StartWriteback) ? -1 : RealFiles::start_writeback(handle);
}

int FailingFiles::rename(const std::string& from, const std::string& to) {
  return should_fail(FileCall::Rename) ? -1 : RealFiles::rename(from, to);
}

int FailingFiles::remove(const std::string& path) {
  return should_fail(FileCall::Remove) ? -1 : RealFiles::remove(path);
}

int FailingFiles::status(const std::string& path, FileStatus& result) {
  return should_fail(FileCall::Status) ? -1 : RealFiles::status(path, result);
}

int FailingFiles::handle_status(int handle, FileStatus& result) {
  return should_fail(FileCall::Status) ? -1 : RealFiles::handle_status(handle, result);
}

int FailingFiles::set_time(int handle, FileTime time) {
  return should_fail(FileCall::SetTime) ? -1 : RealFiles::set_time(handle, time);
}

int FailingFiles::set_mode(int handle, unsigned mode) {
  return should_fail(FileCall::SetMode) ? -1 : RealFiles::set_mode(handle, mode);
}

int FailingFiles::set_owner(int handle, unsigned owner, unsigned group) {
  return should_fail(FileCall::SetOwner) ? -1 : RealFiles::set_owner(handle, owner, group);
}

int FailingFiles::set_blocking(int handle) {
  return should_fail(FileCall::SetBlocking) ? -1 : RealFiles::set_blocking(handle);
}

int FailingFiles::entry_status(const std::string& path, FileStatus& result) {
  return should_fail(FileCall::Status) ? -1 : RealFiles::entry_status(path, result);
}

int FailingFiles::list(const std::string& directory, std::vector<std::string>& names) {
  return should_fail(FileCall::List) ? -1 : RealFiles::list(directory, names);
}

int FailingFiles::lock(int handle) {
  return should_fail(FileCall::Lock) ? -1 : RealFiles::lock(handle);
}

int FailingFiles::lock_image(int handle) {
  return should_fail(FileCall::LockImage) ? -1 : RealFiles::lock_image(handle);
}

int FailingFiles::canonical_path(const std::string& path, std::string& result) {
  return should_fail(FileCall::CanonicalPath) ? -1 : RealFiles::canonical_path(path, result);
}

int FailingFiles::open_directory(const std::string& path) {
  if (should_fail(FileCall::OpenDirectory)) return -1;
  const int handle = RealFiles::open_directory(path);
  if (handle >= 0) directory_paths[handle] = path;
  return handle;
}

std::string FailingFiles::path_at(int directory, const std::string& name) const {
  const auto found = directory_paths.find(directory);
  return found == directory_paths.end() ? std::string() : join_host(found->second, name);
}

int FailingFiles::open_at(int directory, const std::string& name, int flags, unsigned mode) {
  return should_fail(FileCall::OpenAt) ? -1 : RealFiles::open_at(directory, name, flags, mode);
}

int FailingFiles::status_at(int directory, const std::string& name, FileStatus& result) {
  return should_fail(FileCall::StatusAt) ? -1 : RealFiles::status_at(directory, name, result);
}

int FailingFiles::entry_status_at(int directory, const std::string& name, FileStatus& result) {
  return should_fail(FileCall::StatusAt) ? -1 : RealFiles::entry_status_at(directory, name, result);
}

int FailingFiles::list_at(int directory, std::vector<std::string>& names) {
  return should_fail(FileCall::ListAt) ? -1 : RealFiles::list_at(directory, names);
}

int FailingFiles::rename_at(int directory, const std::string& from, const std::string& to) {
  return should_fail(FileCall::RenameAt) ? -1 : RealFiles::rename_at(directory, from, to);
}

int FailingFiles::remove_at(int directory, const std::string& name) {
  return should_fail(FileCall::RemoveAt) ? -1 : RealFiles::remove_at(directory, name);
}
