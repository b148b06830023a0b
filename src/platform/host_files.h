#pragma once
// The host's file operations: the one seam between the program and the host's disks.

#include <cerrno>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// A handle that a file layer gave, of one kind: an open file, or an open directory. Its number
// means something only to the layer that gave it (each layer numbers its handles its own way),
// and a handle of one kind cannot be passed where the other is expected.
template <typename Kind>
class LayerHandle {
 public:
  /// No handle: what a failed open gives.
  constexpr LayerHandle() = default;
  /// The handle that a layer numbers so.
  constexpr explicit LayerHandle(int number) : value(number) {}
  /// Whether it is a handle, not none.
  constexpr bool is_open() const { return value >= 0; }
  /// The layer's number for it, -1 for none: for the layer that gave it, and no one else.
  constexpr int number() const { return value; }
  friend constexpr auto operator<=>(const LayerHandle&, const LayerHandle&) = default;

 private:
  int value = -1;
};

// An open file: what open and open_at give. A directory opened by open (to be flushed) is one
// too.
using FileHandle = LayerHandle<struct FileHandleKind>;
// An open directory, through which names in it are reached: what open_directory gives.
using DirectoryHandle = LayerHandle<struct DirectoryHandleKind>;
// A disk reached over NBD (the Network Block Device protocol): what serve_image and
// connect_disk give.
using DiskHandle = LayerHandle<struct DiskHandleKind>;

// The host's file services are split five ways: files by their paths, open files, directory
// handles, locks, and disks served over NBD. Every call of each reports a failure one way: it
// returns -1 (a call that gives a handle gives none) and sets errno to say why. No call throws.

// Files and directories reached by their host paths.
struct PathFiles {
  virtual ~PathFiles() = default;
  /// Opens a host path with open(2) flags and creation mode; the handle, or none on failure.
  virtual FileHandle open(const std::string& path, int flags, unsigned mode) = 0;
  /// Renames from over to, atomically replacing it; 0, or -1 on failure.
  virtual int rename(const std::string& from, const std::string& to) = 0;
  /// Removes a file; 0, or -1 on failure.
  virtual int remove(const std::string& path) = 0;
  /// The status of a path (following links); 0, or -1 on failure (errno ENOENT when it does not
  /// exist).
  virtual int status(const std::string& path, FileStatus& result) = 0;
  /// The status of the directory entry at a path itself: a symbolic link is not followed. 0, or
  /// -1 on failure (errno ENOENT when there is no such entry).
  virtual int entry_status(const std::string& path, FileStatus& result) = 0;
  /// The names in a directory, without . and .., in byte order; 0, or -1 on failure.
  virtual int list(const std::string& directory, std::vector<std::string>& names) = 0;
  /// The absolute path that the host finds at a path: symbolic links, . and .. resolved as far
  /// as the path exists, the rest kept as it is spelt. 0, or -1 when the host could not look
  /// (a directory that cannot be searched, a loop of links).
  virtual int canonical_path(const std::string& path, std::string& result) = 0;
  /// Makes a directory with a mode (the umask applies); 0, or -1 on failure (errno EEXIST when
  /// something is there already). A layer that makes no directories fails with ENOSYS.
  virtual int make_directory(const std::string& path, unsigned mode) {
    (void)path;
    (void)mode;
    errno = ENOSYS;
    return -1;
  }
};

// What is done with an open file.
struct OpenFiles {
  virtual ~OpenFiles() = default;
  /// Reads up to size bytes; the count read, 0 at the end, -1 on failure.
  virtual long read(FileHandle handle, void* buffer, std::size_t size) = 0;
  /// Writes up to size bytes; the count taken (possibly short), -1 on failure.
  virtual long write(FileHandle handle, const void* buffer, std::size_t size) = 0;
  /// Positions the handle at offset bytes from the start; the new offset, or -1 on failure.
  virtual std::int64_t seek(FileHandle handle, std::int64_t offset) = 0;
  /// Closes the handle; 0, or -1 when the close reported a failure (the handle is gone anyway).
  virtual int close(FileHandle handle) = 0;
  /// Flushes the file's data to the disk (a directory opened by open: its entries); 0, or -1 on
  /// failure.
  virtual int sync(FileHandle handle) = 0;
  /// Starts writing the file's data to the disk without waiting for it; 0, or -1 on failure.
  /// Only a hint that makes a later sync quicker: the data is on the disk only when sync
  /// succeeded.
  virtual int start_writeback(FileHandle handle) {
    (void)handle;
    return 0;
  }
  /// The status of an open handle; 0, or -1 on failure.
  virtual int handle_status(FileHandle handle, FileStatus& result) = 0;
  /// Gives an open file a modification time (and the same access time); 0, or -1 on failure.
  virtual int set_time(FileHandle handle, FileTime time) = 0;
  /// Sets an open file's permission bits; 0, or -1 on failure.
  virtual int set_mode(FileHandle handle, unsigned mode) = 0;
  /// Gives an open file an owner and a group; 0, or -1 on failure (errno EPERM when the runner
  /// may not).
  virtual int set_owner(FileHandle handle, unsigned owner, unsigned group) = 0;
  /// Makes reads and writes of a handle opened with O_NONBLOCK wait again; 0, or -1 on failure.
  virtual int set_blocking(FileHandle handle) = 0;
};

// Directory handles: a directory resolved once and then used by its handle, so that a name
// opened, made, renamed or removed in it stays in that directory even when its path is later
// made to lead elsewhere. A name here is one entry of the directory, never a path.
struct DirectoryFiles {
  virtual ~DirectoryFiles() = default;
  /// Opens a directory for reading its entries, flushing it and locking it; the handle, or none
  /// on failure.
  virtual DirectoryHandle open_directory(const std::string& path) = 0;
  /// Closes a directory handle; 0, or -1 when the close reported a failure (the handle is gone
  /// anyway).
  virtual int close_directory(DirectoryHandle directory) = 0;
  /// Flushes the directory's entries to the disk, so that the names made, renamed and removed
  /// in it last; 0, or -1 on failure.
  virtual int sync_directory(DirectoryHandle directory) = 0;
  /// The status of the directory itself; 0, or -1 on failure.
  virtual int directory_status(DirectoryHandle directory, FileStatus& result) = 0;
  /// Opens a name in a directory handle with open(2) flags and creation mode; the handle, or
  /// none on failure.
  virtual FileHandle open_at(DirectoryHandle directory, const std::string& name, int flags,
                             unsigned mode) = 0;
  /// The status of a name in a directory handle, a symbolic link followed; 0, or -1 on failure.
  virtual int status_at(DirectoryHandle directory, const std::string& name, FileStatus& result) = 0;
  /// The status of the entry under a name in a directory handle itself, a symbolic link not
  /// followed; 0, or -1 on failure (errno ENOENT when there is no such entry).
  virtual int entry_status_at(DirectoryHandle directory, const std::string& name,
                              FileStatus& result) = 0;
  /// The names in a directory handle, without . and .., in byte order; 0, or -1 on failure.
  virtual int list_at(DirectoryHandle directory, std::vector<std::string>& names) = 0;
  /// Renames a name of a directory handle to another name there, atomically replacing it; 0,
  /// or -1 on failure.
  virtual int rename_at(DirectoryHandle directory, const std::string& from,
                        const std::string& to) = 0;
  /// Removes the file under a name in a directory handle; 0, or -1 on failure.
  virtual int remove_at(DirectoryHandle directory, const std::string& name) = 0;
};

// The locks that keep two runs, or a run and an emulator, apart. A layer that keeps no locks
// fails every one with ENOLCK.
struct FileLocks {
  virtual ~FileLocks() = default;
  /// Takes the exclusive lock of a directory without waiting; it is held until the handle is
  /// closed (or the process ends). 0, or -1 on failure (errno EWOULDBLOCK when another open of
  /// the directory holds it, in this process or another).
  virtual int lock_directory(DirectoryHandle directory) {
    (void)directory;
    errno = ENOLCK;
    return -1;
  }
  /// Takes a write lock on the whole of an open disk image without waiting, as PC emulators
  /// lock their images (an open-file-description lock: it belongs to this handle alone, so it
  /// keeps out every other open, in this process or another). Held until the handle is closed.
  /// 0, or -1 on failure (errno EAGAIN or EACCES when another open holds a lock on any part of
  /// it).
  virtual int lock_image(FileHandle handle) {
    (void)handle;
    errno = ENOLCK;
    return -1;
  }
  /// Whether this handle is the only open of its file, in this process or any other (a mapping
  /// of the file counts as an open): the kernel grants a write lease only then, and the lease is
  /// given back at once. 0 when it is; -1 when another open holds the file (errno EAGAIN) or the
  /// kernel cannot tell (a device, a file of another owner, a file system without leases).
  virtual int sole_open(FileHandle handle) {
    (void)handle;
    errno = ENOLCK;
    return -1;
  }
};

// Disks served over NBD: an image in one of the emulators' own formats (qcow2, VMDK ...) served
// by a qemu-nbd that the layer starts for it, which ends with the handle (and with the program,
// however it ends), or a disk on an NBD server named by its URI. A layer that reaches no server
// fails every call with ENOSYS.
struct ServedDisks {
  virtual ~ServedDisks() = default;
  /// Starts qemu-nbd on the image in the format named (qemu's name: "qcow2", "vmdk" ...) in a
  /// session of its own and connects to it: read and written (qemu-nbd takes QEMU's image lock),
  /// or read only and without the lock, so that an emulator may hold the image meanwhile. The
  /// handle, or none: errno ENOENT when qemu-nbd is not on PATH, EAGAIN when another program
  /// holds QEMU's lock on the image, EIO when the server refused it (disk_failure says why).
  virtual DiskHandle serve_image(const std::string& path, const std::string& format,
                                 bool writable) {
    (void)path;
    (void)format;
    (void)writable;
    errno = ENOSYS;
    return DiskHandle();
  }
  /// Gives back the clusters that a qcow2 image's server, killed while it wrote its tables,
  /// left allocated with nothing using them (QEMU's own check), before the image is served for
  /// writing. A layer that holds its writes does nothing.
  virtual void release_leaked_clusters(const std::string& path) { (void)path; }
  /// Connects to a disk on an NBD server by its URI (nbd://HOST[:PORT]/EXPORT,
  /// nbd+unix:///EXPORT?socket=PATH); the handle, or none (errno EROFS when the disk is to be
  /// written and the server serves it read only or cannot flush it).
  virtual DiskHandle connect_disk(const std::string& uri, bool writable) {
    (void)uri;
    (void)writable;
    errno = ENOSYS;
    return DiskHandle();
  }
  /// The disk's length in bytes; -1 on failure.
  virtual std::int64_t disk_size(DiskHandle disk) {
    (void)disk;
    errno = ENOSYS;
    return -1;
  }
  /// Reads exactly size bytes at offset; 0, or -1 on failure.
  virtual int disk_read(DiskHandle disk, std::int64_t offset, void* buffer, std::size_t size) {
    (void)disk;
    (void)offset;
    (void)buffer;
    (void)size;
    errno = ENOSYS;
    return -1;
  }
  /// Writes exactly size bytes at offset; 0, or -1 on failure.
  virtual int disk_write(DiskHandle disk, std::int64_t offset, const void* buffer,
                         std::size_t size) {
    (void)disk;
    (void)offset;
    (void)buffer;
    (void)size;
    errno = ENOSYS;
    return -1;
  }
  /// Waits until every write so far is on the server's disk (NBD's flush); 0, or -1 on failure.
  virtual int disk_flush(DiskHandle disk) {
    (void)disk;
    errno = ENOSYS;
    return -1;
  }
  /// Asks the server to start making every write so far last, and goes on without waiting: the
  /// next disk_flush, which alone promises anything, then has less left to do. 0, or -1 on
  /// failure.
  virtual int disk_flush_ahead(DiskHandle disk) {
    (void)disk;
    return 0;
  }
  /// Disconnects; a server the layer started ends with it. 0, or -1 when the server reported a
  /// failure (the handle is gone anyway).
  virtual int close_disk(DiskHandle disk) {
    (void)disk;
    errno = ENOSYS;
    return -1;
  }
  /// The process id of the server that the layer started for the disk, which holds the image
  /// open on this run's behalf; 0 for a server it did not start, or no such handle.
  virtual int disk_server(DiskHandle disk) {
    (void)disk;
    return 0;
  }
  /// What the server or the NBD library said of the last call that failed, as one line; "" when
  /// it said nothing.
  virtual std::string disk_failure() const { return {}; }
};

// All the host file services: what a file layer is, and what the program reaches the host's
// disks through.
struct HostFiles : PathFiles, OpenFiles, DirectoryFiles, FileLocks, ServedDisks {};

// The host's own file system through POSIX calls: a handle's number is the file descriptor.
struct RealFiles : HostFiles {
  FileHandle open(const std::string& path, int flags, unsigned mode) override;
  int rename(const std::string& from, const std::string& to) override;
  int remove(const std::string& path) override;
  int status(const std::string& path, FileStatus& result) override;
  int entry_status(const std::string& path, FileStatus& result) override;
  int list(const std::string& directory, std::vector<std::string>& names) override;
  int canonical_path(const std::string& path, std::string& result) override;
  int make_directory(const std::string& path, unsigned mode) override;

  long read(FileHandle handle, void* buffer, std::size_t size) override;
  long write(FileHandle handle, const void* buffer, std::size_t size) override;
  std::int64_t seek(FileHandle handle, std::int64_t offset) override;
  int close(FileHandle handle) override;
  int sync(FileHandle handle) override;
  int start_writeback(FileHandle handle) override;
  int handle_status(FileHandle handle, FileStatus& result) override;
  int set_time(FileHandle handle, FileTime time) override;
  int set_mode(FileHandle handle, unsigned mode) override;
  int set_owner(FileHandle handle, unsigned owner, unsigned group) override;
  int set_blocking(FileHandle handle) override;

  DirectoryHandle open_directory(const std::string& path) override;
  int close_directory(DirectoryHandle directory) override;
  int sync_directory(DirectoryHandle directory) override;
  int directory_status(DirectoryHandle directory, FileStatus& result) override;
  FileHandle open_at(DirectoryHandle directory, const std::string& name, int flags,
                     unsigned mode) override;
  int status_at(DirectoryHandle directory, const std::string& name, FileStatus& result) override;
  int entry_status_at(DirectoryHandle directory, const std::string& name,
                      FileStatus& result) override;
  int list_at(DirectoryHandle directory, std::vector<std::string>& names) override;
  int rename_at(DirectoryHandle directory, const std::string& from, const std::string& to) override;
  int remove_at(DirectoryHandle directory, const std::string& name) override;

  int lock_directory(DirectoryHandle directory) override;
  int lock_image(FileHandle handle) override;
  int sole_open(FileHandle handle) override;

  DiskHandle serve_image(const std::string& path, const std::string& format,
                         bool writable) override;
  void release_leaked_clusters(const std::string& path) override;
  DiskHandle connect_disk(const std::string& uri, bool writable) override;
  std::int64_t disk_size(DiskHandle disk) override;
  int disk_read(DiskHandle disk, std::int64_t offset, void* buffer, std::size_t size) override;
  int disk_write(DiskHandle disk, std::int64_t offset, const void* buffer,
                 std::size_t size) override;
  int disk_flush(DiskHandle disk) override;
  int disk_flush_ahead(DiskHandle disk) override;
  int close_disk(DiskHandle disk) override;
  int disk_server(DiskHandle disk) override;
  std::string disk_failure() const override;

 private:
  struct ServedDiskTable;
  /// The table of open disks, made at the first one.
  ServedDiskTable& served_disks();
  // The disks open on NBD servers, by handle number; shared by copies of this layer, and every
  // disk closed (its server ended) when the last copy goes.
  std::shared_ptr<ServedDiskTable> disks;
};
