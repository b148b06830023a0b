#pragma once
// A file layer that holds every change in memory: the host's disks are read but never changed.
//
// It lies over another layer (the real one, or one that fails calls in a test). Creating,
// writing, renaming, removing, dating, changing the mode of and flushing a file are kept here,
// and every later call of the same run sees them: a created file exists, a renamed one is under
// its new name only, a removed one is gone, a written one has its new bytes and time. Nothing
// on the host changes: no file, no temporary file, no directory entry, no time, no mode. Bytes
// that were not written are read from the layer below whenever they are asked for, so the only
// memory it takes is the bytes written.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host_files.h"

// The files of a run whose changes are held in memory, over the files below.
class HeldFiles : public HostFiles {
 public:
  /// Holds the changes over the layer below, which must outlive this one.
  explicit HeldFiles(HostFiles& below);
  ~HeldFiles() override;
  HeldFiles(const HeldFiles&) = delete;
  HeldFiles& operator=(const HeldFiles&) = delete;

  FileHandle open(const std::string& path, int flags, unsigned mode) override;
  int rename(const std::string& from, const std::string& to) override;
  int remove(const std::string& path) override;
  int status(const std::string& path, FileStatus& result) override;
  /// A held file is a plain file; any other path is as the layer below has it.
  int entry_status(const std::string& path, FileStatus& result) override;
  int list(const std::string& directory, std::vector<std::string>& names) override;
  /// The path as the layer below finds it: held changes make no directories and no links.
  int canonical_path(const std::string& path, std::string& result) override;

  long read(FileHandle handle, void* buffer, std::size_t size) override;
  long write(FileHandle handle, const void* buffer, std::size_t size) override;
  std::int64_t seek(FileHandle handle, std::int64_t offset) override;
  int close(FileHandle handle) override;
  int sync(FileHandle handle) override;
  int start_writeback(FileHandle handle) override;
  int handle_status(FileHandle handle, FileStatus& result) override;
  int set_time(FileHandle handle, FileTime time) override;
  int set_mode(FileHandle handle, unsigned mode) override;
  /// Held as the mode is; refused (EPERM) as the host would refuse it, when the runner is not
  /// root and the owner would change.
  int set_owner(FileHandle handle, unsigned owner, unsigned group) override;
  int set_blocking(FileHandle handle) override;

  /// A directory handle remembers the path it was opened by: a name in it is that path and the
  /// name, as held changes are kept by path.
  DirectoryHandle open_directory(const std::string& path) override;
  int close_directory(DirectoryHandle directory) override;
  /// Nothing held ever goes to the disk, so there is nothing to wait for.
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

  /// Locks the directory below: a lock changes nothing on the disk, and two dry runs still
  /// exclude each other and a real run.
  int lock_directory(DirectoryHandle directory) override;
  /// Locks the image below the same way.
  int lock_image(FileHandle handle) override;
  int sole_open(FileHandle handle) override;

  /// A served disk is opened below as the run asks for it, so that its server takes the lock
  /// of the real run; what is written to it is held here, and a flush has nothing to wait for.
  DiskHandle serve_image(const std::string& path, const std::string& format,
                         bool writable) override;
  DiskHandle connect_disk(const std::string& uri, bool writable) override;
  std::int64_t disk_size(DiskHandle disk) override;
  int disk_read(DiskHandle disk, std::int64_t offset, void* buffer, std::size_t size) override;
  int disk_write(DiskHandle disk, std::int64_t offset, const void* buffer,
                 std::size_t size) override;
  int disk_flush(DiskHandle disk) override;
  int close_disk(DiskHandle disk) override;
  int disk_server(DiskHandle disk) override;
  std::string disk_failure() const override;

  /// The memory that the held bytes take, in all files this layer still knows.
  std::uint64_t held_bytes() const;

 private:
  struct HeldFile;
  struct OpenFile;
  struct OpenDirectory;
  struct HeldDisk;
  using HeldPointer = std::shared_ptr<HeldFile>;

  /// The open file of a handle, or null (errno EBADF).
  OpenFile* open_file(FileHandle handle);
  /// The open directory of a handle, or null (errno EBADF).
  OpenDirectory* open_directory_of(DirectoryHandle directory);
  /// Whether this layer holds the path's state: then file is the held file, or null for a path
  /// that is gone. False: the path is as the layer below has it.
  bool held_entry(const std::string& path, HeldPointer& file) const;
  /// 1 when the path exists as seen here (found is its status), 0 when not, -1 on a failure.
  int exists(const std::string& path, FileStatus& found);
  /// A held file that starts as the unchanged file below at the path.
  HeldPointer file_from_below(const std::string& path, const FileStatus& below_status);
  /// Whether the directory that would hold a new entry at the path exists; errno set when not.
  bool parent_exists(const std::string& path);
  /// Reads at the handle's position: held bytes, and the unchanged rest from below.
  long read_held(OpenFile& file, unsigned char* out, std::size_t size);
  /// Writes at the handle's position into held blocks; the count, or -1.
  long write_held(OpenFile& file, const unsigned char* in, std::size_t size);
  /// Reads bytes of the unchanged file below at an offset; the count, or -1.
  long read_below(OpenFile& file, std::int64_t offset, unsigned char* out, std::size_t size);
  /// Holds the status of a file opened for reading, so that its time or mode can be set.
  bool hold_status(OpenFile& file);
  /// The path of a name in a directory handle; false (errno set) for a handle that is none.
  bool path_at(DirectoryHandle directory, const std::string& name, std::string& path);
  /// Gives an open file its handle.
  FileHandle add_open_file(std::unique_ptr<OpenFile> file);

  HostFiles& below;
  // Paths whose state is held: a file, or null for a path that is gone (removed, renamed away).
  std::map<std::string, HeldPointer> entries;
  std::map<int, std::unique_ptr<OpenFile>> open_files;  // by handle number
  std::map<int, OpenDirectory> open_directories;        // by handle number
  // The bytes written to each served disk, by the handle of the layer below, which this layer
  // gives on as its own.
  std::map<int, std::unique_ptr<HeldDisk>> held_disks;
  // The number of the next handle of either kind: this layer's own, never one of the layer
  // below, which only this layer ever sees.
  int next_handle = 0;
  unsigned creation_mask = 022;  // the umask, which a created file's mode loses
};
