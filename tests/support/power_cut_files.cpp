/*
 * Simulates a disk that loses power: writes are held in memory per file, and changes to
 * directories are made at once but logged with what is needed to undo them. A flush makes the held
 * writes or logged changes of one file or directory permanent, while a cut keeps a random share of
 * what is still pending and fails every later call that asks admit with EIO. The table opens maps
 * a descriptor to its path, position and file identity, and files maps that identity to the
 * pending writes, so several handles on one file see the same bytes. Calls relative to a directory
 * are turned into full paths and go through the path methods, which keeps the logging in one
 * place.
 */
#include "power_cut_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

PowerCutFiles::~PowerCutFiles() {
  // A test that ends without a cut keeps everything, as an orderly shutdown would.
  if (!off) {
    // Runs only without a cut, because cut has already settled everything at random and what it
    // lost must stay lost.
    for (auto& [identity, file] : files) settle_writes(file, true);
    for (auto& [directory, list] : changes) settle_changes(directory, true);
  }
  // These are the layer's own handles on the files, separate from those in opens, which are the
  // ones the test did not close.
  for (auto& [identity, file] : files) ::close(file.handle);
  for (auto& [handle, open] : opens) ::close(handle);
}

// The call is counted before the check, so with cut_at at 3 calls 1 and 2 go through, and call 3
// triggers the cut and is itself the first to fail. A cut_at of 0 means no planned cut.
bool PowerCutFiles::admit(FileCall) {
  ++total_calls;
  if (!off && cut_at != 0 && total_calls >= cut_at) cut();
  if (off) errno = EIO;
  return !off;
}

void PowerCutFiles::cut() {
  if (off) return;
  // Set first, and checked above, so that a second cut does not settle again.
  off = true;
  for (auto& [identity, file] : files) settle_writes(file, false);
  for (auto& [directory, list] : changes) settle_changes(directory, false);
  changes.clear();
}

// Gives the key under which changes are logged: "a/b" gives "a", "/b" gives "/" and "b" gives ".".
// A directory must be opened under this same spelling for its flush to find them.
std::string PowerCutFiles::parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The name lies in the same directory as the file it keeps, because a hard link cannot cross file
// systems. The counter makes each name new: for "d/f" the first is "d/.power-cut-kept-1".
std::string PowerCutFiles::keep_name(const std::string& path) {
  return parent_of(path) + "/.power-cut-kept-" + std::to_string(++kept_count);
}

// Puts pending writes into the real file in the order they were made, so that a later write over
// the same bytes wins. With keep_all nothing is left to chance or counted.
void PowerCutFiles::settle_writes(Unflushed& file, bool keep_all) {
  for (const Write& write : file.writes) {
    // Lost, kept whole, or kept in some of its sectors, with even odds.
    const unsigned fate = keep_all ? 1 : static_cast<unsigned>(random() % 3);
    const std::int64_t end = write.offset + static_cast<std::int64_t>(write.bytes.size());
    if (fate == 0) {
      ++lost.writes_lost;
      continue;
    }
    bool whole = true;
    for (std::int64_t at = write.offset; at < end;) {
      // Cuts the write at sector boundaries, since a sector is the unit that lands or is lost. If
      // SectorBytes were 512, a write of 600 bytes at offset 700 would split into 700 to 1024 and
      // 1024 to 1300.
      const std::int64_t sector_end = std::min(end, (at / SectorBytes + 1) * SectorBytes);
      const bool keep = fate == 1 || random() % 2 == 0;
      if (keep) {
        const std::size_t from = static_cast<std::size_t>(at - write.offset);
        // A failed write here would make the simulated disk differ from what the test believes, so
        // the run is aborted.
        if (::pwrite(file.handle, write.bytes.data() + from,
                     static_cast<std::size_t>(sector_end - at), at) < 0)
          std::abort();
      } else {
        whole = false;
      }
      at = sector_end;
    }
    // A flush puts everything in place: only a cut counts what it kept.
    if (!keep_all) ++(whole ? lost.writes_kept : lost.writes_torn);
  }
  file.writes.clear();
  struct stat info;
  // Lost writes may have been the ones that extended the file, so the size is read back from the
  // real file.
  if (::fstat(file.handle, &info) == 0) file.size = info.st_size;
}

void PowerCutFiles::settle_changes(const std::string& directory, bool keep_all) {
  // Gives an empty list for a directory with no logged changes, and then nothing below happens.
  std::vector<Change>& list = changes[directory];
  // The changes to a directory last in their order: a first part of them stays.
  const std::size_t keep =
      keep_all ? list.size() : static_cast<std::size_t>(random() % (list.size() + 1));
  // Undoes the newest change first, because each undo relies on the names being as its change left
  // them. With three changes and keep at 1, the third is undone, then the second, and the first
  // stays.
  for (std::size_t n = list.size(); n > keep; --n) {
    const Change& change = list[n - 1];
    ++lost.directory_changes_lost;
    switch (change.kind) {
      case Change::created:
        ::unlink(change.path.c_str());
        break;
      case Change::renamed:
        ::rename(change.path.c_str(), change.from.c_str());
        // The new file must move back to its old name first, or putting the replaced one back
        // would overwrite it.
        if (!change.replaced.empty()) ::rename(change.replaced.c_str(), change.path.c_str());
        break;
      case Change::removed:
        ::rename(change.replaced.c_str(), change.path.c_str());
        break;
    }
  }
  for (std::size_t n = 0; n < keep; ++n) {
    if (!keep_all) ++lost.directory_changes_kept;
    // A change that stays can no longer be undone, so the extra link to the replaced file is
    // dropped.
    if (!list[n].replaced.empty()) ::unlink(list[n].replaced.c_str());
  }
  list.clear();
}

// Shared by files and directories. It returns a plain descriptor, or -1 with errno set, and enters
// each one it returns in opens, which the other methods rely on.
int PowerCutFiles::open_descriptor(const std::string& path, int flags, unsigned mode) {
  if (!admit(FileCall::Open)) return -1;
  // Truncation is a change of its own that no writer of this system makes.
  if ((flags & O_TRUNC) != 0) {
    errno = EINVAL;
    return -1;
  }
  // Must be checked before the open, which may create the file; afterwards a new file and an old
  // one look alike.
  const bool existed = ::access(path.c_str(), F_OK) == 0;
  // Every handle reads and writes through this layer; the real one is opened for both where it
  // can be, so that a flush can put the writes in place.
  FileHandle handle = below().open(path, (flags & ~(O_ACCMODE | O_APPEND)) | O_RDWR, mode);
  // A directory cannot be opened for writing, nor can a file without write permission, so these
  // two are opened again with the caller's own flags.
  if (!handle.is_open() && (errno == EISDIR || errno == EACCES))
    handle = below().open(path, flags, mode);
  if (!handle.is_open()) return -1;
  const int descriptor = handle.number();
  struct stat info;
  if (::fstat(descriptor, &info) != 0) {
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return -1;
  }
  Open open;
  // Device and inode name the file whatever path led to it, so its pending writes follow it
  // through a rename.
  open.file = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  open.path = path;
  open.directory = S_ISDIR(info.st_mode);
  // The new name belongs to the parent directory, so flushing the file alone does not make it
  // last; the parent must be flushed as well.
  if (!existed) changes[parent_of(path)].push_back({Change::created, path, "", ""});
  // Only the first open of a file sets up its entry. Later opens find it with its pending writes
  // and size, even if all earlier handles were closed.
  if (!open.directory && files.count(open.file) == 0) {
    Unflushed& file = files[open.file];
    // A handle of its own on the file (not a duplicate, which would share the image's lock).
    const std::string again = "/proc/self/fd/" + std::to_string(descriptor);
    file.handle = ::open(again.c_str(), O_RDWR | O_CLOEXEC);
    if (file.handle < 0) file.handle = ::open(again.c_str(), O_RDONLY | O_CLOEXEC);
    file.size = info.st_size;
  }
  opens[descriptor] = open;
  return descriptor;
}

FileHandle PowerCutFiles::open(const std::string& path, int flags, unsigned mode) {
  return FileHandle(open_descriptor(path, flags, mode));
}

// The real rename happens at once, so that later calls see it, and is logged under the directory
// of the new name until that is flushed.
int PowerCutFiles::rename(const std::string& from, const std::string& to) {
  if (!admit(FileCall::Rename)) return -1;
  std::string replaced;
  if (::access(to.c_str(), F_OK) == 0) {
    replaced = keep_name(to);
    // The file about to be replaced gets a second name before the rename, which would otherwise
    // take its name away and leave nothing to restore.
    if (::link(to.c_str(), replaced.c_str()) != 0) return -1;
  }
  if (below().rename(from, to) != 0) {
    if (!replaced.empty()) ::unlink(replaced.c_str());
    return -1;
  }
  // Logged only after the rename succeeded, since undoing one that never happened would move the
  // wrong file.
  changes[parent_of(to)].push_back({Change::renamed, to, from, replaced});
  return 0;
}

// The link comes first so that the contents survive the removal and an undo can rename them back.
// A path that does not exist already fails at the link, before anything changes.
int PowerCutFiles::remove(const std::string& path) {
  if (!admit(FileCall::Remove)) return -1;
  const std::string replaced = keep_name(path);
  if (::link(path.c_str(), replaced.c_str()) != 0) return -1;
  if (below().remove(path) != 0) {
    ::unlink(replaced.c_str());
    return -1;
  }
  changes[parent_of(path)].push_back({Change::removed, path, "", replaced});
  return 0;
}

int PowerCutFiles::list(const std::string& directory, std::vector<std::string>& names) {
  if (PassThroughFiles::list(directory, names) != 0) return -1;
  // The names that keep replaced files are this layer's own.
  std::erase_if(names,
                [](const std::string& name) { return name.starts_with(".power-cut-kept-"); });
  return 0;
}

// Refused and not counted: the undo of a created name is an unlink, which does not remove a
// directory.
int PowerCutFiles::make_directory(const std::string&, unsigned) {
  errno = ENOSYS;
  return -1;
}

// Builds the answer from the real file with the pending writes laid over it, at the position kept
// in opens. The real descriptor's own offset is not used for files.
long PowerCutFiles::read(FileHandle handle, void* buffer, std::size_t size) {
  if (!admit(FileCall::Read)) return -1;
  const auto found = opens.find(handle.number());
  if (found == opens.end() || found->second.directory) return below().read(handle, buffer, size);
  Open& open = found->second;
  const Unflushed& file = files[open.file];
  // The size includes pending writes, so data that is not yet in the real file can be read before
  // any flush.
  if (open.position >= file.size) return 0;
  const std::size_t count = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(size), file.size - open.position));
  auto* out = static_cast<char*>(buffer);
  // Covers gaps that the real file does not reach. With 100 real bytes and a pending write of 10
  // at offset 200, a read of 300 from the start returns 210 bytes, of which 100 to 199 are zero.
  std::fill(out, out + count, '\0');
  if (::pread(handle.number(), out, count, open.position) < 0) return -1;
  // What was written since the last flush is what a reader sees, in the order it was written.
  for (const Write& write : file.writes) {
    // The part of the write that overlaps this read. Without an overlap, from is not below to and
    // the loop does nothing.
    const std::int64_t from = std::max(write.offset, open.position);
    const std::int64_t to = std::min(write.offset + static_cast<std::int64_t>(write.bytes.size()),
                                     open.position + static_cast<std::int64_t>(count));
    for (std::int64_t at = from; at < to; ++at)
      out[at - open.position] = write.bytes[static_cast<std::size_t>(at - write.offset)];
  }
  open.position += static_cast<std::int64_t>(count);
  return static_cast<long>(count);
}

// Nothing reaches the real file here: the bytes are copied into the pending list, so the caller
// may reuse its buffer at once.
long PowerCutFiles::write(FileHandle handle, const void* buffer, std::size_t size) {
  if (!admit(FileCall::Write)) return -1;
  const auto found = opens.find(handle.number());
  if (found == opens.end() || found->second.directory) {
    errno = EBADF;
    return -1;
  }
  Open& open = found->second;
  Unflushed& file = files[open.file];
  file.writes.push_back({open.position, std::string(static_cast<const char*>(buffer), size)});
  open.position += static_cast<std::int64_t>(size);
  // Writing inside the file leaves the size alone, and only a write past the end raises it.
  file.size = std::max(file.size, open.position);
  return static_cast<long>(size);
}

// Moves only the position in opens. An offset past the end is accepted, and a write there leaves a
// gap that reads as zeros.
std::int64_t PowerCutFiles::seek(FileHandle handle, std::int64_t offset) {
  if (!admit(FileCall::Seek)) return -1;
  const auto found = opens.find(handle.number());
  if (found == opens.end() || offset < 0) {
    errno = EINVAL;
    return -1;
  }
  found->second.position = offset;
  return offset;
}

int PowerCutFiles::close(FileHandle handle) {
  // The handle goes even when the power is off; its unflushed writes stay at risk.
  opens.erase(handle.number());
  return PassThroughFiles::close(handle);
}

// Settles before fsync, so the real file holds the writes when it is synced. If the cut falls on
// this very call, admit fails it first and the pending data meets the random fate instead.
int PowerCutFiles::flush(int descriptor) {
  if (!admit(FileCall::Sync)) return -1;
  const auto found = opens.find(descriptor);
  if (found == opens.end()) {
    errno = EBADF;
    return -1;
  }
  if (found->second.directory) {
    std::string directory = found->second.path;
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    // Trailing slashes are gone by now, so "d/" finds the changes that parent_of logged under "d";
    // a lone "/" is kept.
    settle_changes(directory, true);
  } else {
    settle_writes(files[found->second.file], true);
  }
  if (::fsync(descriptor) != 0) return -1;
  // Records the number of this call among all counted calls, and only when the flush succeeded.
  flushes.push_back(total_calls);
  return 0;
}

int PowerCutFiles::sync(FileHandle handle) {
  return flush(handle.number());
}

// Reports success without settling or counting anything: starting writeback gives no promise that
// data lasts, so the writes stay at risk until a flush.
int PowerCutFiles::start_writeback(FileHandle) {
  return 0;
}

// The real file lacks the pending writes, so its size is replaced by the one a reader of this
// layer would see.
int PowerCutFiles::handle_status(FileHandle handle, FileStatus& result) {
  if (PassThroughFiles::handle_status(handle, result) != 0) return -1;
  const auto found = opens.find(handle.number());
  if (found != opens.end() && !found->second.directory)
    result.size = files[found->second.file].size;
  return 0;
}

DirectoryHandle PowerCutFiles::open_directory(const std::string& path) {
  return DirectoryHandle(open_descriptor(path, O_RDONLY | O_DIRECTORY, 0));
}

int PowerCutFiles::close_directory(DirectoryHandle directory) {
  opens.erase(directory.number());
  return PassThroughFiles::close_directory(directory);
}

int PowerCutFiles::sync_directory(DirectoryHandle directory) {
  return flush(directory.number());
}

// Joins the name to the path the directory was opened with. It does not ask admit, so a bad
// directory handle fails with EBADF and is not counted; otherwise the path method that follows
// counts the call once.
bool PowerCutFiles::path_at(DirectoryHandle directory, const std::string& name,
                            std::string& path) const {
  const auto found = opens.find(directory.number());
  if (found == opens.end() || !found->second.directory) {
    errno = EBADF;
    return false;
  }
  path = join_host(found->second.path, name);
  return true;
}

FileHandle PowerCutFiles::open_at(DirectoryHandle directory, const std::string& name, int flags,
                                  unsigned mode) {
  std::string path;
  return path_at(directory, name, path) ? open(path, flags, mode) : FileHandle();
}

int PowerCutFiles::status_at(DirectoryHandle directory, const std::string& name,
                             FileStatus& result) {
  std::string path;
  return path_at(directory, name, path) ? status(path, result) : -1;
}

int PowerCutFiles::entry_status_at(DirectoryHandle directory, const std::string& name,
                                   FileStatus& result) {
  std::string path;
  return path_at(directory, name, path) ? entry_status(path, result) : -1;
}

// Goes through list, so the names that keep replaced files are filtered out here too.
int PowerCutFiles::list_at(DirectoryHandle directory, std::vector<std::string>& names) {
  const auto found = opens.find(directory.number());
  if (found == opens.end() || !found->second.directory) {
    errno = EBADF;
    return -1;
  }
  return list(found->second.path, names);
}

int PowerCutFiles::rename_at(DirectoryHandle directory, const std::string& from,
                             const std::string& to) {
  std::string from_path;
  std::string to_path;
  // Both names are resolved before anything is renamed, and rename then does the linking and
  // logging.
  if (!path_at(directory, from, from_path) || !path_at(directory, to, to_path)) return -1;
  return rename(from_path, to_path);
}

int PowerCutFiles::remove_at(DirectoryHandle directory, const std::string& name) {
  std::string path;
  return path_at(directory, name, path) ? remove(path) : -1;
}
