/*
 * Carries out the program's file operations as Linux system calls, and can make chosen ones fail
 * on purpose. RealFiles turns arguments and results into the system's types and hides interruption
 * by signals where a repeat is harmless. FailingFiles sits on top: a call is first counted and
 * judged by should_fail(), then either refused with EIO or handed to the RealFiles method of the
 * same name. Its counters and failure settings are shared by all its methods, so the order of
 * calls decides which one a numbered failure hits.
 */
#include "host/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

FileStatus status_of(const struct stat& info) {
  FileStatus result;
  result.modified = {static_cast<std::int64_t>(info.st_mtim.tv_sec),
                     static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
  // Only the permission, set-id and sticky bits are kept: a regular file's 0100644 becomes 0644,
  // and the type survives only as is_directory.
  result.mode = static_cast<unsigned>(info.st_mode & 07777);
  result.is_directory = S_ISDIR(info.st_mode);
  // Device and inode number identify a file together; an inode number alone can recur on another
  // file system.
  result.device = static_cast<std::uint64_t>(info.st_dev);
  result.node = static_cast<std::uint64_t>(info.st_ino);
  result.size = static_cast<std::int64_t>(info.st_size);
  return result;
}

}  // namespace

int RealFiles::open(const std::string& path, int flags, unsigned mode) {
  int handle;
  do {
    // O_CLOEXEC keeps the handle out of programs started by exec. An inherited copy would also
    // keep alive a lock taken through it, since both lock calls below tie the lock to the open
    // file and not to the process.
    handle = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (handle < 0 && errno == EINTR);
  return handle;
}

// Gives the count read, which may be less than size, 0 at the end of the file, or -1. EINTR means
// that nothing was transferred yet, so the repeat loses no bytes.
long RealFiles::read(int handle, void* buffer, std::size_t size) {
  ssize_t count;
  do {
    count = ::read(handle, buffer, size);
  } while (count < 0 && errno == EINTR);
  return static_cast<long>(count);
}

// A count below size is not an error here; the caller has to compare it and send the rest.
long RealFiles::write(int handle, const void* buffer, std::size_t size) {
  ssize_t count;
  do {
    count = ::write(handle, buffer, size);
  } while (count < 0 && errno == EINTR);
  return static_cast<long>(count);
}

std::int64_t RealFiles::seek(int handle, std::int64_t offset) {
  return static_cast<std::int64_t>(::lseek(handle, static_cast<off_t>(offset), SEEK_SET));
}

int RealFiles::close(int handle) {
  // Linux has already released the descriptor when close reports EINTR. That counts as success,
  // and there is no repeat, which could close an unrelated file that had just received the same
  // number.
  return ::close(handle) == 0 || errno == EINTR ? 0 : -1;
}

int RealFiles::sync(int handle) {
  // For a newly created or renamed file this does not secure the name; the directory needs a sync
  // through a handle of its own.
  return ::fsync(handle);
}

// Starts writing changed pages without waiting for the disk, so that a later sync() has less to
// do. It promises nothing about what survives a crash and cannot replace sync().
int RealFiles::start_writeback(int handle) {
  // The whole file, from its start to its end as it is now.
  return ::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// An existing target is replaced in one step, so its name leads to the old or the new file. Both
// paths must be on the same file system.
int RealFiles::rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}

int RealFiles::remove(const std::string& path) {
  return ::unlink(path.c_str());
}

// Follows symbolic links. On failure the result keeps what it held before.
int RealFiles::status(const std::string& path, FileStatus& result) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return -1;
  result = status_of(info);
  return 0;
}

int RealFiles::handle_status(int handle, FileStatus& result) {
  struct stat info;
  if (::fstat(handle, &info) != 0) return -1;
  result = status_of(info);
  return 0;
}

int RealFiles::set_time(int handle, FileTime time) {
  struct timespec times[2];
  // Element 0 is the access time and element 1 the modification time; both get the same value.
  times[0].tv_sec = static_cast<time_t>(time.seconds);
  times[0].tv_nsec = static_cast<long>(time.nanoseconds);
  times[1] = times[0];
  return ::futimens(handle, times);
}

int RealFiles::set_mode(int handle, unsigned mode) {
  return ::fchmod(handle, static_cast<mode_t>(mode));
}

int RealFiles::list(const std::string& directory, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return -1;
  // readdir gives null both at the end and on a failure; only errno tells them apart, and a
  // listing cut short could hide the name a lookup is after.
  for (;;) {
    // Cleared before every readdir, because the work on the previous name may have left a value in
    // errno.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // Taken before closedir, which may change errno itself.
  const bool complete = errno == 0;
  ::closedir(dir);
  if (!complete) {
    names.clear();
    return -1;
  }
  // readdir promises no order; sorting by byte value makes listings repeatable, with "B" before
  // "a".
  std::sort(names.begin(), names.end());
  return 0;
}

// Takes an exclusive lock without waiting: if another open of the file holds one, the result is -1
// at once. The lock goes when the last descriptor of this open file is closed.
int RealFiles::lock(int handle) {
  int result;
  do {
    result = ::flock(handle, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result;
}

int RealFiles::lock_image(int handle) {
  // The braces also zero l_pid, which F_OFD_SETLK requires.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;  // to the end, however far the file grows
  int result;
  do {
    // An open file description lock conflicts with the ordinary fcntl locks of other programs, yet
    // is not lost when this process closes another descriptor of the same file. A write lock needs
    // a handle open for writing.
    result = ::fcntl(handle, F_OFD_SETLK, &whole);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Counts from the next call of any kind: after 5 calls, n = 2 gives fail_at = 7, so the next call
// passes and the one after it fails, once. 0 switches this off.
void FailingFiles::fail_call(long n) {
  fail_at = n == 0 ? 0 : total_calls + n;
}

// Unlike fail_call(), this refuses every later call of the kind; both settings can be active
// together.
void FailingFiles::fail_every(FileCall kind) {
  fail_kind_set = true;
  fail_kind = kind;
}

void FailingFiles::short_write_bytes(std::size_t bytes) {
  short_write = bytes;
}

bool FailingFiles::should_fail(FileCall kind) {
  // Counted before the comparison, so the first call is number 1 and 0 is free to mean none.
  // Refused calls count too.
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

// A refused open never reaches the system, so nothing is created or truncated.
int FailingFiles::open(const std::string& path, int flags, unsigned mode) {
  return should_fail(FileCall::open) ? -1 : RealFiles::open(path, flags, mode);
}

long FailingFiles::read(int handle, void* buffer, std::size_t size) {
  return should_fail(FileCall::read) ? -1 : RealFiles::read(handle, buffer, size);
}

long FailingFiles::write(int handle, const void* buffer, std::size_t size) {
  // With short_write = 4, a refused write of 10 bytes stores 4 and returns 4, so the caller sees a
  // short count and not -1. A write of 3 bytes would go through whole.
  if (!should_fail(FileCall::write)) return RealFiles::write(handle, buffer, size);
  if (short_write == 0) return -1;
  // A disk that fills up takes part of the data, then refuses the rest.
  return RealFiles::write(handle, buffer, std::min(size, short_write));
}

std::int64_t FailingFiles::seek(int handle, std::int64_t offset) {
  return should_fail(FileCall::seek) ? -1 : RealFiles::seek(handle, offset);
}

int FailingFiles::close(int handle) {
  // The handle is released either way, as close(2) does on a reported failure.
  const bool fail = should_fail(FileCall::close);
  const int result = RealFiles::close(handle);
  return fail ? -1 : result;
}

int FailingFiles::sync(int handle) {
  return should_fail(FileCall::sync) ? -1 : RealFiles::sync(handle);
}

int FailingFiles::start_writeback(int handle) {
  return should_fail(FileCall::start_writeback) ? -1 : RealFiles::start_writeback(handle);
}

int FailingFiles::rename(const std::string& from, const std::string& to) {
  return should_fail(FileCall::rename) ? -1 : RealFiles::rename(from, to);
}

int FailingFiles::remove(const std::string& path) {
  return should_fail(FileCall::remove) ? -1 : RealFiles::remove(path);
}

int FailingFiles::status(const std::string& path, FileStatus& result) {
  return should_fail(FileCall::status) ? -1 : RealFiles::status(path, result);
}

int FailingFiles::handle_status(int handle, FileStatus& result) {
  // Shares its kind with status(), so fail_every(FileCall::status) refuses both.
  return should_fail(FileCall::status) ? -1 : RealFiles::handle_status(handle, result);
}

int FailingFiles::set_time(int handle, FileTime time) {
  return should_fail(FileCall::set_time) ? -1 : RealFiles::set_time(handle, time);
}

int FailingFiles::set_mode(int handle, unsigned mode) {
  return should_fail(FileCall::set_mode) ? -1 : RealFiles::set_mode(handle, mode);
}

int FailingFiles::list(const std::string& directory, std::vector<std::string>& names) {
  return should_fail(FileCall::list) ? -1 : RealFiles::list(directory, names);
}

int FailingFiles::lock(int handle) {
  return should_fail(FileCall::lock) ? -1 : RealFiles::lock(handle);
}

int FailingFiles::lock_image(int handle) {
  return should_fail(FileCall::lock_image) ? -1 : RealFiles::lock_image(handle);
}
