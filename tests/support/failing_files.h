#pragma once
// The test double of the host's file operations: the real files, with one chosen call failed.

#include <cstddef>
#include <map>
#include <string>

#include "platform/host_files.h"

// The kinds of call, so that a test can fail every call of one kind.
enum class FileCall {
  Open,
  Read,
  Write,
  Seek,
  Close,
  Sync,
  Rename,
  Remove,
  Status,
  SetTime,
  SetMode,
  SetOwner,
  SetBlocking,
  List,
  StartWriteback,
  Lock,
  LockImage,
  CanonicalPath,
  OpenDirectory,
  OpenAt,
  StatusAt,  // both StatusAt and entry_status_at
  ListAt,
  RenameAt,
  RemoveAt
};

// The real file system with one chosen failure: the n-th call of all (counted from 1), or every
// call of one kind. Counts every call, so that a test can see how many reads and writes ran.
struct FailingFiles : RealFiles {
  /// Fails the n-th call from now on (1 = the next call); 0 fails nothing.
  void fail_call(long n);
  /// Fails every call of the kind, from now on.
  void fail_every(FileCall kind);
  /// Makes a failing write take this many bytes before it fails (a short write), instead of none.
  void short_write_bytes(std::size_t bytes);
  /// Calls made so far, of all kinds and of one kind.
  long calls() const { return total_calls; }
  long calls_of(FileCall kind) const { return kind_calls[static_cast<int>(kind)]; }
  /// Whether the chosen failure has happened.
  bool failed() const { return failure_happened; }
  /// The host path of a name in an open directory handle, for layers that watch paths; the
  /// empty string for a handle that is no directory handle of this layer.
  std::string path_at(int directory, const std::string& name) const;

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
  int set_time(int handle, FileTime time) override;
  int set_mode(int handle, unsigned mode) override;
  int set_owner(int handle, unsigned owner, unsigned group) override;
  int set_blocking(int handle) override;
  int entry_status(const std::string& path, FileStatus& result) override;
  int list(const std::string& directory, std::vector<std::string>& names) override;
  int canonical_path(const std::string& path, std::string& result) override;
  int lock(int handle) override;
  int lock_image(int handle) override;
  int open_directory(const std::string& path) override;
  int open_at(int directory, const std::string& name, int flags, unsigned mode) override;
  int status_at(int directory, const std::string& name, FileStatus& result) override;
  int entry_status_at(int directory, const std::string& name, FileStatus& result) override;
  int list_at(int directory, std::vector<std::string>& names) override;
  int rename_at(int directory, const std::string& from, const std::string& to) override;
  int remove_at(int directory, const std::string& name) override;

 private:
  /// Counts the call and tells whether it is the one to fail.
  bool should_fail(FileCall kind);
  long total_calls = 0;
  long kind_calls[static_cast<int>(FileCall::RemoveAt) + 1] = {};
  long fail_at = 0;
  bool fail_kind_set = false;
  FileCall fail_kind = FileCall::Open;
  std::size_t short_write = 0;
  bool failure_happened = false;
  std::map<int, std::string> directory_paths;  // the path each open directory handle was opened by
};
