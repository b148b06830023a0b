#pragma once
// A test layer of the host's file operations that hands every call on to the layer below: the
// ground that the failing layer and the power-cut layer stand on, each changing only what it
// changes.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/host_files.h"

// The kinds of call, so that a test can fail or count every call of one kind.
enum class FileCall {
  Open,
  Read,
  Write,
  Seek,
  Close,  // close and close_directory
  Sync,   // sync and sync_directory
  Rename,
  Remove,
  Status,  // status, entry_status, handle_status and directory_status
  SetTime,
  SetMode,
  SetOwner,
  SetBlocking,
  List,
  StartWriteback,
  Lock,  // lock_directory
  LockImage,
  SoleOpen,
  CanonicalPath,
  OpenDirectory,
  OpenAt,
  StatusAt,  // both status_at and entry_status_at
  ListAt,
  RenameAt,
  RemoveAt,
  ServeDisk,  // serve_image and connect_disk
  DiskSize,
  DiskRead,
  DiskWrite,
  DiskFlush,
  CloseDisk,
  LastKind = CloseDisk
};

// Every call handed on to the layer below, each once admit has let it through; a call that is
// not admitted fails (-1 or no handle, with the errno that admit set) and never reaches the
// layer below. A close hands its handle on either way, as close(2) releases it even when it
// reports a failure.
// make_directory, disk_server and disk_failure are handed on without asking: no test fails or
// counts them.
class PassThroughFiles : public HostFiles {
 public:
  /// Over the host's own file system.
  PassThroughFiles() : below_files(real_files) {}
  /// Over another layer, which must outlive this one.
  explicit PassThroughFiles(HostFiles& below) : below_files(below) {}
  PassThroughFiles(const PassThroughFiles&) = delete;
  PassThroughFiles& operator=(const PassThroughFiles&) = delete;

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

 protected:
  /// Asked once before each call is handed on: false fails the call, errno set to say why.
  /// Admits every call.
  virtual bool admit(FileCall kind) {
    (void)kind;
    return true;
  }
  /// The layer below, for a layer that hands a call on in its own way.
  HostFiles& below() { return below_files; }

 private:
  RealFiles real_files;  // the layer below when no other was given
  HostFiles& below_files;
};
