/*
 * Carries out file, directory and lock operations with POSIX and Linux calls, using the kernel's
 * descriptor number directly as the handle's number. A call starts from a path, from an open
 * handle, or from a directory handle plus one name, and the last kind passes the name check first.
 * Status calls all end in one conversion from the kernel's record, and both listings share one
 * reader. Failures come back as -1 or an empty handle with errno left for the caller, so cleanup
 * on a failure path must not disturb errno.
 */
#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

FileStatus status_of(const struct stat& info) {
  FileStatus result;
  result.modified = {static_cast<std::int64_t>(info.st_mtim.tv_sec),
                     static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
  // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
  // The type goes into the flags below instead.
  result.mode = static_cast<unsigned>(info.st_mode & 07777);
  result.is_directory = S_ISDIR(info.st_mode);
  result.is_regular = S_ISREG(info.st_mode);
  result.is_link = S_ISLNK(info.st_mode);
  result.is_block_device = S_ISBLK(info.st_mode);
  result.owner = static_cast<unsigned>(info.st_uid);
  result.group = static_cast<unsigned>(info.st_gid);
  result.device = static_cast<std::uint64_t>(info.st_dev);
  result.node = static_cast<std::uint64_t>(info.st_ino);
  result.size = static_cast<std::int64_t>(info.st_size);
  return result;
}

// The names of an open directory stream, which it closes; 0, or -1 (also for no stream).
int read_names(DIR* dir, std::vector<std::string>& names) {
  // errno still holds the reason from the call that failed to open the stream.
  if (dir == nullptr) return -1;
  // readdir gives null both at the end and on a failure; only errno tells them apart, and a
  // listing cut short could hide the name a lookup is after.
  for (;;) {
    // Cleared on every round, as readdir leaves errno alone at the end and an older value would
    // look like a failure.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // Saved before closedir, which may set errno itself.
  const int error = errno;
  ::closedir(dir);
  if (error != 0) {
    // A failed listing gives no names at all, so a caller cannot take part of a directory for the
    // whole.
    names.clear();
    errno = error;
    return -1;
  }
  // The directory's own order is arbitrary; this compares bytes, so "B" comes before "a".
  std::sort(names.begin(), names.end());
  return 0;
}

// A name of a directory handle that is one entry: not empty, no slash, not . or .. (which
// would leave the directory).
bool is_entry_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  return true;
}

}  // namespace

// "/" and "a" give "/a"; "/x" and "a" give "/x/a". Only the root is special: "/x/" would give
// "/x//a".
std::string join_host(const std::string& directory, const std::string& name) {
  return directory == "/" ? directory + name : directory + "/" + name;
}

FileHandle RealFiles::open(const std::string& path, int flags, unsigned mode) {
  int descriptor;
  do {
    // Close-on-exec keeps the descriptor out of programs started later, where an inherited copy
    // would also keep a lock on it alive.
    descriptor = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (descriptor < 0 && errno == EINTR);
  return FileHandle(descriptor < 0 ? -1 : descriptor);
}

int RealFiles::rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}

// unlink takes away a link itself, not its target, and refuses a directory.
int RealFiles::remove(const std::string& path) {
  return ::unlink(path.c_str());
}

int RealFiles::status(const std::string& path, FileStatus& result) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return -1;
  result = status_of(info);
  return 0;
}

int RealFiles::entry_status(const std::string& path, FileStatus& result) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return -1;
  result = status_of(info);
  return 0;
}

int RealFiles::list(const std::string& directory, std::vector<std::string>& names) {
  names.clear();
  return read_names(::opendir(directory.c_str()), names);
}

int RealFiles::canonical_path(const std::string& path, std::string& result) {
  std::error_code error;
  // The overload with an error code reports file system errors through it instead of throwing; its
  // value is an errno number here.
  const std::filesystem::path found = std::filesystem::weakly_canonical(path, error);
  if (error) {
    errno = error.value();
    return -1;
  }
  result = found.string();
  return 0;
}

int RealFiles::make_directory(const std::string& path, unsigned mode) {
  return ::mkdir(path.c_str(), static_cast<mode_t>(mode));
}

long RealFiles::read(FileHandle handle, void* buffer, std::size_t size) {
  ssize_t count;
  do {
    count = ::read(handle.number(), buffer, size);
  } while (count < 0 && errno == EINTR);
  // A count below size is passed on as it is; only an interruption before any byte moved is
  // retried.
  return count < 0 ? -1 : static_cast<long>(count);
}

long RealFiles::write(FileHandle handle, const void* buffer, std::size_t size) {
  ssize_t count;
  do {
    count = ::write(handle.number(), buffer, size);
  } while (count < 0 && errno == EINTR);
  return count < 0 ? -1 : static_cast<long>(count);
}

std::int64_t RealFiles::seek(FileHandle handle, std::int64_t offset) {
  const off_t reached = ::lseek(handle.number(), static_cast<off_t>(offset), SEEK_SET);
  return reached < 0 ? -1 : static_cast<std::int64_t>(reached);
}

int RealFiles::close(FileHandle handle) {
  // Linux has already released the descriptor when close is interrupted. Calling it again could
  // close a file that another thread has just been given under the same number.
  return ::close(handle.number()) == 0 || errno == EINTR ? 0 : -1;
}

int RealFiles::sync(FileHandle handle) {
  return ::fsync(handle.number());
}

int RealFiles::start_writeback(FileHandle handle) {
  // The whole file, from its start to its end as it is now.
  return ::sync_file_range(handle.number(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

int RealFiles::handle_status(FileHandle handle, FileStatus& result) {
  struct stat info;
  if (::fstat(handle.number(), &info) != 0) return -1;
  result = status_of(info);
  return 0;
}

int RealFiles::set_time(FileHandle handle, FileTime time) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(time.seconds);
  times[0].tv_nsec = static_cast<long>(time.nanoseconds);
  // The first entry is the access time and the second the modification time; futimens sets both.
  times[1] = times[0];
  return ::futimens(handle.number(), times);
}

int RealFiles::set_mode(FileHandle handle, unsigned mode) {
  return ::fchmod(handle.number(), static_cast<mode_t>(mode));
}

int RealFiles::set_owner(FileHandle handle, unsigned owner, unsigned group) {
  return ::fchown(handle.number(), static_cast<uid_t>(owner), static_cast<gid_t>(group));
}

int RealFiles::set_blocking(FileHandle handle) {
  // The present flags are fetched first so that the others, such as O_APPEND, survive when
  // O_NONBLOCK is taken out.
  const int flags = ::fcntl(handle.number(), F_GETFL);
  if (flags < 0) return -1;
  return ::fcntl(handle.number(), F_SETFL, flags & ~O_NONBLOCK);
}

DirectoryHandle RealFiles::open_directory(const std::string& path) {
  // Read access, not O_PATH: the handle is also flushed and locked, which O_PATH refuses.
  return DirectoryHandle(RealFiles::open(path, O_RDONLY | O_DIRECTORY, 0).number());
}

int RealFiles::close_directory(DirectoryHandle directory) {
  return ::close(directory.number()) == 0 || errno == EINTR ? 0 : -1;
}

int RealFiles::sync_directory(DirectoryHandle directory) {
  return ::fsync(directory.number());
}

int RealFiles::directory_status(DirectoryHandle directory, FileStatus& result) {
  struct stat info;
  if (::fstat(directory.number(), &info) != 0) return -1;
  result = status_of(info);
  return 0;
}

FileHandle RealFiles::open_at(DirectoryHandle directory, const std::string& name, int flags,
                              unsigned mode) {
  // openat ignores the directory for an absolute name and would walk through one with slashes, so
  // such names are refused before the call. A symbolic link under the name is still followed
  // unless flags has O_NOFOLLOW.
  if (!is_entry_name(name)) return FileHandle();
  int descriptor;
  do {
    descriptor =
        ::openat(directory.number(), name.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (descriptor < 0 && errno == EINTR);
  return FileHandle(descriptor < 0 ? -1 : descriptor);
}

int RealFiles::status_at(DirectoryHandle directory, const std::string& name, FileStatus& result) {
  struct stat info;
  // A refused name skips the call and keeps its EINVAL. The last argument, 0, follows a symbolic
  // link.
  if (!is_entry_name(name) || ::fstatat(directory.number(), name.c_str(), &info, 0) != 0) return -1;
  result = status_of(info);
  return 0;
}

int RealFiles::entry_status_at(DirectoryHandle directory, const std::string& name,
                               FileStatus& result) {
  struct stat info;
  if (!is_entry_name(name) ||
      ::fstatat(directory.number(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return -1;
  result = status_of(info);
  return 0;
}

// Opening "." afresh, rather than duplicating the descriptor, gives the stream its own read
// position; a duplicate shares it, and a second listing would start where the first ended.
int RealFiles::list_at(DirectoryHandle directory, std::vector<std::string>& names) {
  names.clear();
  // A descriptor of its own for the stream, which closes it: the directory's handle stays open.
  const int descriptor = ::openat(directory.number(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return -1;
  DIR* dir = ::fdopendir(descriptor);
  if (dir == nullptr) {
    // The close that follows may overwrite errno, so the reason is put back after it.
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return -1;
  }
  return read_names(dir, names);
}

int RealFiles::rename_at(DirectoryHandle directory, const std::string& from,
                         const std::string& to) {
  if (!is_entry_name(from) || !is_entry_name(to)) return -1;
  return ::renameat(directory.number(), from.c_str(), directory.number(), to.c_str());
}

int RealFiles::remove_at(DirectoryHandle directory, const std::string& name) {
  if (!is_entry_name(name)) return -1;
  // With flags 0 a directory is refused, as in remove.
  return ::unlinkat(directory.number(), name.c_str(), 0);
}

int RealFiles::lock_directory(DirectoryHandle directory) {
  int result;
  do {
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, which ends the loop; only an
    // interruption repeats it.
    result = ::flock(directory.number(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result;
}

int RealFiles::sole_open(FileHandle handle) {
  // The lease is only a probe. If it were kept, another program's open would be held up and this
  // process sent a signal.
  if (::fcntl(handle.number(), F_SETLEASE, F_WRLCK) != 0) return -1;
  ::fcntl(handle.number(), F_SETLEASE, F_UNLCK);
  return 0;
}

int RealFiles::lock_image(FileHandle handle) {
  // Zeroed because the kernel refuses an open-file-description lock whose l_pid is not 0.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;  // to the end, however far the file grows
  int result;
  do {
    // An ordinary F_SETLK lock would belong to the process and vanish when any descriptor of the
    // same file was closed.
    result = ::fcntl(handle.number(), F_OFD_SETLK, &whole);
  } while (result != 0 && errno == EINTR);
  return result;
}
