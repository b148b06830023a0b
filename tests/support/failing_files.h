#pragma once
// The test double of the host's file operations: the real files, with one chosen call failed.

#include <cstddef>
#include <map>
#include <string>

#include "pass_through_files.h"

// The real file system with one chosen failure: the n-th call of all (counted from 1), or every
// call of one kind. Counts every call, so that a test can see how many reads and writes ran.
struct FailingFiles : PassThroughFiles {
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
  std::string path_at(DirectoryHandle directory, const std::string& name) const;

  /// A failed write takes the bytes that short_write_bytes gave, then fails.
  long write(FileHandle handle, const void* buffer, std::size_t size) override;
  DirectoryHandle open_directory(const std::string& path) override;
  int close_directory(DirectoryHandle directory) override;

 protected:
  /// Counts the call, and fails it (errno EIO) when it is the one to fail.
  bool admit(FileCall kind) override;

 private:
  long total_calls = 0;
  long kind_calls[static_cast<int>(FileCall::RemoveAt) + 1] = {};
  long fail_at = 0;
  bool fail_kind_set = false;
  FileCall fail_kind = FileCall::Open;
  std::size_t short_write = 0;
  bool failure_happened = false;
  // The path each open directory handle was opened by.
  std::map<DirectoryHandle, std::string> directory_paths;
};
