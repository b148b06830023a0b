#pragma once
// The host's file operations: the one seam between the program and the host's disks.

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

/// A host path: the directory, a slash and the name; the root "/" has its slash already.
std::string join_host(const std::string& directory, const std::string& name);

// A modification time to the full precision the host keeps.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// What the program asks of a file or directory besides its bytes.
struct FileStatus {
  FileTime modified;
  unsigned mode = 0;  // permission bits
  bool is_directory = false;
  bool is_regular = false;  // a plain file: not a directory, link, device, FIFO or socket
  bool is_link = false;     // a symbolic link itself (only entry_status sees one)
  bool is_block_device = false;
  unsigned owner = 0;  // user and group ids
  unsigned group = 0;
  // Which file it is: two paths or handles with the same device and node are the same file.
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  std::int64_t size = 0;  // bytes
};

// Host file services. Every call returns -1 (or a negative count) on failure and never throws.
struct HostFiles {
  virtual ~HostFiles() = default;
  /// Opens a host path with open(2) flags and creation mode; a handle, or -1.
  virtual int open(const std::string& path, int flags, unsigned mode) = 0;
  /// Reads up to size bytes; the count read, 0 at the end, -1 on failure.
  virtual long read(int handle, void* buffer, std::size_t size) = 0;
  /// Writes up to size bytes; the count taken (possibly short), -1 on failure.
  virtual long write(int handle, const void* buffer, std::size_t size) = 0;
  /// Positions the handle at offset bytes from the start; the new offset, or -1.
  virtual std::int64_t seek(int handle, std::int64_t offset) = 0;
  /// Closes the handle; 0, or -1 when the close reported a failure (the handle is gone anyway).
  virtual int close(int handle) = 0;
  /// Flushes the file's data to the disk; 0 or -1.
  virtual int sync(int handle) = 0;
  /// Starts writing the file's data to the disk without waiting for it; 0 or -1. Only a hint
  /// that makes a later sync quicker: the data is on the disk only when sync succeeded.
  virtual int start_writeback(int handle) {
    (void)handle;
    return 0;
  }
  /// Renames from over to, atomically replacing it; 0 or -1.
  virtual int rename(const std::string& from, const std::string& to) = 0;
  /// Removes a file; 0 or -1.
  virtual int remove(const std::string& path) = 0;
  /// The status of a path (following links); 0 or -1 when it does not exist.
  virtual int status(const std::string& path, FileStatus& result) = 0;
  /// The status of an open handle; 0 or -1.
  virtual int handle_status(int handle, FileStatus& result) = 0;
  /// The status of the directory entry at a path itself: a symbolic link is not followed. 0, or
  /// -1 when there is no such entry.
  virtual int entry_status(const std::string& path, FileStatus& result) = 0;
  /// Gives an open file a modification time (and the same access time); 0 or -1.
  virtual int set_time(int handle, FileTime time) = 0;
  /// Sets an open file's permission bits; 0 or -1.
  virtual int set_mode(int handle, unsigned mode) = 0;
  /// Gives an open file an owner and a group; 0, or -1 (errno EPERM when the runner may not).
  virtual int set_owner(int handle, unsigned owner, unsigned group) = 0;
  /// Makes reads and writes of a handle opened with O_NONBLOCK wait again; 0 or -1.
  virtual int set_blocking(int handle) = 0;
  /// The names in a directory, without . and .., in byte order; 0 or -1.
  virtual int list(const std::string& directory, std::vector<std::string>& names) = 0;
  /// The absolute path that the host finds at a path: symbolic links, . and .. resolved as far
  /// as the path exists, the rest kept as it is spelt. 0, or -1 when the host could not look
  /// (a directory that cannot be searched, a loop of links).
  virtual int canonical_path(const std::string& path, std::string& result) = 0;
  // Directory handles: a directory resolved once and then used by its handle, so that a name
  // opened, made, renamed or removed in it stays in that directory even when its path is later
  // made to lead elsewhere. A name here is one entry of the directory, never a path.

  /// Opens a directory for reading its entries, flushing it and locking it; a handle, or -1.
  /// Closed with close.
  virtual int open_directory(const std::string& path) = 0;
  /// Opens a name in a directory handle with open(2) flags and creation mode; a handle, or -1.
  virtual int open_at(int directory, const std::string& name, int flags, unsigned mode) = 0;
  /// The status of a name in a directory handle, a symbolic link followed; 0, or -1.
  virtual int status_at(int directory, const std::string& name, FileStatus& result) = 0;
  /// The status of the entry under a name in a directory handle itself, a symbolic link not
  /// followed; 0, or -1 when there is no such entry.
  virtual int entry_status_at(int directory, const std::string& name, FileStatus& result) = 0;
  /// The names in a directory handle, without . and .., in byte order; 0 or -1.
  virtual int list_at(int directory, std::vector<std::string>& names) = 0;
  /// Renames a name of a directory handle to another name there, atomically replacing it; 0 or
  /// -1.
  virtual int rename_at(int directory, const std::string& from, const std::string& to) = 0;
  /// Removes the file under a name in a directory handle; 0 or -1.
  virtual int remove_at(int directory, const std::string& name) = 0;

  /// Makes a directory with a mode (the umask applies); 0, or -1 (errno EEXIST when something
  /// is there already). A layer that makes no directories fails with ENOSYS.
  virtual int make_directory(const std::string& path, unsigned mode) {
    (void)path;
    (void)mode;
    errno = ENOSYS;
    return -1;
  }
  /// Takes the exclusive lock of an open handle's file without waiting; it is held until the
  /// handle is closed (or the process ends). 0, or -1 with errno EWOULDBLOCK when another open
  /// of the file holds it (in this process or another). A layer that keeps no locks fails with
  /// ENOLCK.
  virtual int lock(int handle) {
    (void)handle;
    errno = ENOLCK;
    return -1;
  }
  /// Takes a write lock on the whole of an open disk image without waiting, as PC emulators
  /// lock their images (an open-file-description lock: it belongs to this handle alone, so it
  /// keeps out every other open, in this process or another). Held until the handle is closed.
  /// 0, or -1 with errno EAGAIN or EACCES when another open holds a lock on any part of it; a
  /// layer that keeps no locks fails with ENOLCK.
  virtual int lock_image(int handle) {
    (void)handle;
    errno = ENOLCK;
    return -1;
  }
};

// The host's own file system through POSIX calls.
struct RealFiles : HostFiles {
  int open(const std::string& path, int flags, unsigned mode) override;
  long read(int handle, void* buffer, std::size_t size) override;
  long write(int handle, const void* buffer, std::size_t size) override;
  std::int64_t seek(int handle, std::int64_t offset) override;
  int close(int handle) override;
  int sync(int handle) override;
  int start_writeback(int handle) override;
  int rename(const std::string& from, const std::string& to) override;
  int remove(const std::string& path) override;
  int status(const std::string& path, FileStatus& result) override;
  int handle_status(int handle, FileStatus& result) override;
  int entry_status(const std::string& path, FileStatus& result) override;
  int set_time(int handle, FileTime time) override;
  int set_mode(int handle, unsigned mode) override;
  int set_owner(int handle, unsigned owner, unsigned group) override;
  int set_blocking(int handle) override;
  int list(const std::string& directory, std::vector<std::string>& names) override;
  int canonical_path(const std::string& path, std::string& result) override;
  int open_directory(const std::string& path) override;
  int open_at(int directory, const std::string& name, int flags, unsigned mode) override;
  int status_at(int directory, const std::string& name, FileStatus& result) override;
  int entry_status_at(int directory, const std::string& name, FileStatus& result) override;
  int list_at(int directory, std::vector<std::string>& names) override;
  int rename_at(int directory, const std::string& from, const std::string& to) override;
  int remove_at(int directory, const std::string& name) override;
  int make_directory(const std::string& path, unsigned mode) override;
  int lock(int handle) override;
  int lock_image(int handle) override;
};
