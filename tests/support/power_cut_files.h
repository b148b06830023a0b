#pragma once
// A power cut for the file seam: the real file system below, but every write stays apart until
// its file is flushed, and every creation, rename and removal until its directory is flushed.
// At the cut, what was not flushed is kept or lost as a disk may keep or lose it: each write
// whole, not at all, or (a write of several sectors) in some of its sectors; the directory
// changes up to some point in their order. What was flushed always stays. The choice is made
// by a seed, so that a test can cut the power at every step of a run and try several choices.

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pass_through_files.h"

class PowerCutFiles : public PassThroughFiles {
 public:
  static constexpr std::int64_t SectorBytes = 512;

  explicit PowerCutFiles(unsigned seed) : random(seed) {}
  ~PowerCutFiles() override;

  /// Cuts the power at the n-th call from now (1 = the next one): that call and every later one
  /// fail with EIO, as if the machine stopped before it. 0 cuts nothing.
  void cut_at_call(long n) { cut_at = n == 0 ? 0 : total_calls + n; }
  /// Cuts the power now.
  void cut();
  bool power_is_off() const { return off; }
  /// Calls made so far, and those of them that were flushes that succeeded (counted from 1).
  long calls() const { return total_calls; }
  const std::vector<long>& flush_calls() const { return flushes; }

  // What the cuts so far kept and lost.
  struct Losses {
    long writes_kept = 0;
    long writes_lost = 0;
    long writes_torn = 0;  // kept in some of their sectors only
    long directory_changes_kept = 0;
    long directory_changes_lost = 0;
  };
  const Losses& losses() const { return lost; }

  FileHandle open(const std::string& path, int flags, unsigned mode) override;
  int rename(const std::string& from, const std::string& to) override;
  int remove(const std::string& path) override;
  /// Without the names under which this layer keeps replaced files.
  int list(const std::string& directory, std::vector<std::string>& names) override;
  /// This layer makes no directories: ENOSYS, not counted.
  int make_directory(const std::string& path, unsigned mode) override;

  long read(FileHandle handle, void* buffer, std::size_t size) override;
  long write(FileHandle handle, const void* buffer, std::size_t size) override;
  std::int64_t seek(FileHandle handle, std::int64_t offset) override;
  int close(FileHandle handle) override;
  int sync(FileHandle handle) override;
  /// Nothing to start: a write stays in this layer until its file is flushed. Not counted.
  int start_writeback(FileHandle handle) override;
  /// The size is the file's as a reader sees it, its unflushed writes included.
  int handle_status(FileHandle handle, FileStatus& result) override;

  // A name in a directory handle is the handle's path and the name: the changes this layer
  // keeps are by directory path.
  DirectoryHandle open_directory(const std::string& path) override;
  int close_directory(DirectoryHandle directory) override;
  int sync_directory(DirectoryHandle directory) override;
  FileHandle open_at(DirectoryHandle directory, const std::string& name, int flags,
                     unsigned mode) override;
  int status_at(DirectoryHandle directory, const std::string& name, FileStatus& result) override;
  int entry_status_at(DirectoryHandle directory, const std::string& name,
                      FileStatus& result) override;
  int list_at(DirectoryHandle directory, std::vector<std::string>& names) override;
  int rename_at(DirectoryHandle directory, const std::string& from, const std::string& to) override;
  int remove_at(DirectoryHandle directory, const std::string& name) override;

 protected:
  /// Counts the call; false when the power is off (errno EIO), cutting it at the chosen call.
  bool admit(FileCall kind) override;

 private:
  // A write not yet flushed.
  struct Write {
    std::int64_t offset;
    std::string bytes;
  };
  // A file's writes since its last flush, kept by its identity so that every handle on it
  // reads them.
  struct Unflushed {
    int handle = -1;  // a real handle on the file, for putting the writes in place
    std::vector<Write> writes;
    std::int64_t size = 0;  // the file's length as a reader sees it
  };
  // An open handle (by its real descriptor): what it is, and where it reads and writes.
  struct Open {
    std::string file;  // identity: device and node
    std::string path;
    bool directory = false;
    std::int64_t position = 0;
  };
  // A change to a directory not yet flushed, and how to take it back.
  struct Change {
    enum Kind { created, renamed, removed } kind;
    std::string path;      // the name made, the name renamed to, the name removed
    std::string from;      // a rename's old name
    std::string replaced;  // a hard link to what a rename replaced or a removal removed, or ""
  };

  /// Opens a path, the call counted; the real file descriptor, which is also this layer's
  /// number for the handle, or -1.
  int open_descriptor(const std::string& path, int flags, unsigned mode);
  /// Flushes an open file or directory by its descriptor, the call counted; 0 or -1.
  int flush(int descriptor);
  /// The path of a name in a directory handle; false (errno EBADF) for a handle that is none.
  bool path_at(DirectoryHandle directory, const std::string& name, std::string& path) const;
  /// The directory that holds a path's name.
  static std::string parent_of(const std::string& path);
  /// A name for keeping a replaced or removed file until its directory is flushed.
  std::string keep_name(const std::string& path);
  /// Applies some writes of a file to the real file, as the cut chooses them.
  void settle_writes(Unflushed& file, bool keep_all);
  /// Forgets the directory changes that were flushed, or takes back those the cut loses.
  void settle_changes(const std::string& directory, bool keep_all);

  std::mt19937 random;
  long total_calls = 0;
  long cut_at = 0;
  bool off = false;
  long kept_count = 0;
  std::vector<long> flushes;
  Losses lost;
  std::map<int, Open> opens;
  std::map<std::string, Unflushed> files;
  std::map<std::string, std::vector<Change>> changes;  // by directory
};
