/*
 * Lays a layer of changes over the files and disks of another HostFiles, so that a run sees its
 * own writes while they stay in memory. A map from normalised path to held file decides each
 * lookup: no entry lets the file below answer, a null entry means gone, and anything else is the
 * file to show. Opening for change puts a file in the map, and reads then merge its written blocks
 * with the unchanged bytes below. Handles opened on a held file share it, so a write through one
 * shows through the others. Disks work likewise, with blocks kept per disk handle.
 */
#include "platform/held_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace {

// Written bytes are held in blocks of this size, so that a held file takes little more memory
// than its bytes, however it grew.
constexpr std::int64_t BlockBytes = 4096;

FileTime now() {
  struct timespec clock {};
  ::clock_gettime(CLOCK_REALTIME, &clock);
  return {static_cast<std::int64_t>(clock.tv_sec), static_cast<std::int64_t>(clock.tv_nsec)};
}

// One spelling for each path: no doubled slashes, no closing slash.
std::string normal_path(const std::string& path) {
  // The result is the key into entries, where two spellings would count as two files. "a//b/"
  // becomes "a/b", and "//" becomes "/", since the first slash is kept.
  std::string result;
  result.reserve(path.size());
  for (char c : path)
    if (c != '/' || result.empty() || result.back() != '/') result.push_back(c);
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

// Expects a normalised path: "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives "." for the
// working directory.
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The umask without changing it for good: the call that reads it also sets it.
unsigned current_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<unsigned>(mask);
}

// Sets errno and gives the -1 that callers return, so that a refusal by this layer reads like a
// failed host call.
int fail(int error) {
  errno = error;
  return -1;
}

FileHandle fail_open(int error) {
  errno = error;
  return FileHandle();
}

// A path that the host could not look at for a reason other than its absence.
bool is_absent(int error) {
  return error == ENOENT || error == ENOTDIR;
}

}  // namespace

// One changed file, shared by its entry in the map and by the handles opened on it, so it outlives
// its removal for as long as a handle keeps it. Bytes are looked up in the blocks first, then
// below, then taken as zero.
struct HeldFiles::HeldFile {
  FileStatus status;       // time, mode and size as this layer shows them
  std::string below_path;  // the unchanged file below, or empty when none shows through
  // Limit of what may be read from below, fixed when the file is taken over and 0 after a
  // truncation. It stays put while status.size grows.
  std::int64_t below_size = 0;
  // Written blocks by number; a byte in none is the file's below, or 0 past its end.
  std::map<std::int64_t, std::unique_ptr<unsigned char[]>> blocks;
};

struct HeldFiles::HeldDisk {
  // Stays 0 until the first write asks the disk below for its size.
  std::int64_t length = 0;
  // Written blocks by number; a byte in none is the disk's below.
  std::map<std::int64_t, std::vector<unsigned char>> blocks;
};

// held and below_handle can both be set: a held file opens the one below only once a read, a
// partly covered block or a lock needs it, while a file opened for reading starts with
// below_handle alone.
struct HeldFiles::OpenFile {
  std::string path;
  HeldPointer held;         // null: the file below, unchanged, read through below_handle
  FileHandle below_handle;  // the file below: the file itself, or a held file's unchanged bytes
  // Where below_handle stands. It is kept apart from position because filling a block reads below
  // at places the caller never asked for.
  std::int64_t below_position = 0;
  std::int64_t position = 0;
  // These defaults serve the read-only path of open, which returns without setting them.
  bool readable = true;
  bool writable = false;
  bool append = false;
};

// A directory handle: names in it are its path and the name.
struct HeldFiles::OpenDirectory {
  std::string path;
  DirectoryHandle below_handle;  // the directory below
};

// The umask is read once here, so a later change of it does not reach files created through this
// layer.
HeldFiles::HeldFiles(HostFiles& below_files) : below(below_files), creation_mask(current_umask()) {}

// Closes below what the caller left open; the held blocks go with their maps.
HeldFiles::~HeldFiles() {
  for (auto& [number, file] : open_files)
    if (file->below_handle.is_open()) below.close(file->below_handle);
  for (auto& [number, directory] : open_directories) below.close_directory(directory.below_handle);
}

// The map owns the OpenFile, so the pointer holds until the handle is closed, even when other
// handles are added.
HeldFiles::OpenFile* HeldFiles::open_file(FileHandle handle) {
  const auto found = open_files.find(handle.number());
  if (found == open_files.end()) {
    errno = EBADF;
    return nullptr;
  }
  return found->second.get();
}

HeldFiles::OpenDirectory* HeldFiles::open_directory_of(DirectoryHandle directory) {
  const auto found = open_directories.find(directory.number());
  if (found == open_directories.end()) {
    errno = EBADF;
    return nullptr;
  }
  return &found->second;
}

// Tells three states apart: false when the layer has no entry and the file below decides, true
// with a file when it is held, and true with null when it was removed or moved away. A caller that
// ignored the null would take a removed file for a present one.
bool HeldFiles::held_entry(const std::string& path, HeldPointer& file) const {
  const auto found = entries.find(path);
  if (found == entries.end()) return false;
  file = found->second;
  return true;
}

// Gives 1 with the status, 0 when absent, and -1 with errno when the host cannot tell. The third
// result keeps open from creating a new file over one that merely could not be looked at.
int HeldFiles::exists(const std::string& path, FileStatus& found) {
  HeldPointer held;
  if (held_entry(path, held)) {
    if (!held) return 0;
    found = held->status;
    return 1;
  }
  if (below.status(path, found) == 0) return 1;
  return is_absent(errno) ? 0 : -1;
}

// Copies no bytes: the blocks start empty, so reads fall through to the file below until a write
// covers them. The path must be the one the file has below, because later reads open it by that
// name.
HeldFiles::HeldPointer HeldFiles::file_from_below(const std::string& path,
                                                  const FileStatus& below_status) {
  auto held = std::make_shared<HeldFile>();
  held->status = below_status;
  held->below_path = path;
  held->below_size = below_status.size;
  return held;
}

// A false return has errno from here or from the failed status call, so callers just pass the
// failure on.
bool HeldFiles::parent_exists(const std::string& path) {
  const std::string parent = parent_of(path);
  HeldPointer held;
  if (held_entry(parent, held)) {
    // Only files are ever held: a held parent is a file, or gone.
    errno = held ? ENOTDIR : ENOENT;
    return false;
  }
  FileStatus status;
  if (below.status(parent, status) != 0) return false;
  if (!status.is_directory) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

FileHandle HeldFiles::add_open_file(std::unique_ptr<OpenFile> file) {
  // Files and directories draw on the same counter, so one number never stands for both.
  const int number = next_handle++;
  open_files.emplace(number, std::move(file));
  return FileHandle(number);
}

// An open that cannot change the file is served from below unless the path is held; one that can
// makes the path held at once, before a byte is written. The order of the checks settles the
// errno: O_CREAT with O_EXCL on an existing directory gives EEXIST, not EISDIR.
FileHandle HeldFiles::open(const std::string& given_path, int flags, unsigned mode) {
  const std::string path = normal_path(given_path);
  const int access = flags & O_ACCMODE;
  // O_RDONLY with O_CREAT or O_TRUNC can still alter the file, so the access mode alone does not
  // decide.
  const bool changes = access != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
  auto file = std::make_unique<OpenFile>();
  file->path = path;
  HeldPointer held;

  if (!changes) {
    if (held_entry(path, held)) {
      if (!held) return fail_open(ENOENT);
      if ((flags & O_DIRECTORY) != 0) return fail_open(ENOTDIR);
      file->held = held;
      return add_open_file(std::move(file));
    }
    // Reading leaves the file below as it is: the handle below serves it.
    file->below_handle = below.open(path, flags, mode);
    if (!file->below_handle.is_open()) return FileHandle();
    return add_open_file(std::move(file));
  }

  if ((flags & O_DIRECTORY) != 0) return fail_open(EISDIR);
  FileStatus found;
  const int present = exists(path, found);
  if (present < 0) return FileHandle();
  if (present == 1) {
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) return fail_open(EEXIST);
    if (found.is_directory) return fail_open(EISDIR);
    // A file already held is kept as it is; taking it from below again would lose what was written
    // to it.
    if (!held_entry(path, held)) {
      held = file_from_below(path, found);
      entries[path] = held;
    }
    // below_path and below_size are cleared along with the blocks, or the old bytes would show
    // through once the file grows again. The size is tested before it is zeroed, so a file that
    // was already empty keeps its time.
    if ((flags & O_TRUNC) != 0) {
      if (held->status.size > 0) held->status.modified = now();
      held->blocks.clear();
      held->below_path.clear();
      held->below_size = 0;
      held->status.size = 0;
    }
  } else {
    if ((flags & O_CREAT) == 0) return fail_open(ENOENT);
    if (!parent_exists(path)) return FileHandle();
    held = std::make_shared<HeldFile>();
    // No host call creates this file, so the umask is applied here: 0666 under 022 gives 0644.
    held->status.mode = mode & 07777 & ~creation_mask;
    held->status.is_regular = true;
    held->status.owner = static_cast<unsigned>(::geteuid());
    held->status.group = static_cast<unsigned>(::getegid());
    held->status.modified = now();
    entries[path] = held;
  }
  file->held = held;
  file->readable = access != O_WRONLY;
  file->writable = access != O_RDONLY;
  file->append = (flags & O_APPEND) != 0;
  return add_open_file(std::move(file));
}

// Opens the file below at the first need and seeks only when it is not already at the offset, so
// reading straight on costs no seeks. It may return fewer bytes than asked; below_position moves
// by what came. Without an open below_handle, held must be set, as its path is used.
long HeldFiles::read_below(OpenFile& file, std::int64_t offset, unsigned char* out,
                           std::size_t size) {
  if (!file.below_handle.is_open()) {
    file.below_handle = below.open(file.held->below_path, O_RDONLY, 0);
    if (!file.below_handle.is_open()) return -1;
    file.below_position = 0;
  }
  if (file.below_position != offset) {
    if (below.seek(file.below_handle, offset) != offset) return -1;
    file.below_position = offset;
  }
  const long count = below.read(file.below_handle, out, size);
  if (count > 0) file.below_position += count;
  return count;
}

// Gathers the answer in pieces that end at block edges. With below_size 5000, status.size 9000 and
// only block 2 written, 9000 bytes from 0 come as 4096 and 904 from below, 3192 zeros, and 808
// from block 2, if the reads below give all they are asked for.
long HeldFiles::read_held(OpenFile& file, unsigned char* out, std::size_t size) {
  const HeldFile& held = *file.held;
  if (file.position >= held.status.size) return 0;
  const std::int64_t wanted =
      std::min(static_cast<std::int64_t>(size), held.status.size - file.position);
  std::int64_t done = 0;
  while (done < wanted) {
    const std::int64_t offset = file.position + done;
    const std::int64_t inside = offset % BlockBytes;
    std::int64_t take = std::min(wanted - done, BlockBytes - inside);
    unsigned char* into = out + done;
    const auto block = held.blocks.find(offset / BlockBytes);
    if (block != held.blocks.end()) {
      std::memcpy(into, block->second.get() + inside, static_cast<std::size_t>(take));
    } else if (!held.below_path.empty() && offset < held.below_size) {
      // Stops at the end of the file below, so that the next round fills the rest of the block
      // with zeros.
      take = std::min(take, held.below_size - offset);
      const long got = read_below(file, offset, into, static_cast<std::size_t>(take));
      // Bytes already gathered are handed over as a short read; the error is reported only when
      // there are none.
      if (got < 0) {
        if (done > 0) break;
        return -1;
      }
      // The file below is shorter than it was: what is left of it is all there is.
      if (got == 0) break;
      take = got;
    } else {
      std::memset(into, 0, static_cast<std::size_t>(take));
    }
    done += take;
  }
  file.position += done;
  return static_cast<long>(done);
}

// Splits the bytes at block edges: 4000 bytes at 5000 put 3192 into block 1 from its byte 904,
// then 808 into block 2. A write past the end leaves a gap that reads as zeros.
long HeldFiles::write_held(OpenFile& file, const unsigned char* in, std::size_t size) {
  HeldFile& held = *file.held;
  // Taken afresh for each write, since another handle on the same held file may have moved the
  // end.
  if (file.append) file.position = held.status.size;
  const auto total = static_cast<std::int64_t>(size);
  std::int64_t done = 0;
  while (done < total) {
    const std::int64_t offset = file.position + done;
    const std::int64_t number = offset / BlockBytes;
    const std::int64_t inside = offset % BlockBytes;
    const std::int64_t take = std::min(total - done, BlockBytes - inside);
    auto& block = held.blocks[number];
    if (!block) {
      // make_unique zeroes the array, so bytes of the block past the end of the file below read as
      // 0.
      block = std::make_unique<unsigned char[]>(static_cast<std::size_t>(BlockBytes));
      // Bytes of the block that this write leaves alone keep what the file below holds there.
      const std::int64_t start = number * BlockBytes;
      const std::int64_t below_end = std::min(start + BlockBytes, held.below_size);
      // Nothing need be read when the write replaces all that the file below has in this block.
      // With below_size 5000, 1000 bytes at 4096 reach 5096 and so cover block 1, though it has
      // 4096 bytes.
      const bool covered = inside == 0 && start + take >= below_end;
      if (!held.below_path.empty() && start < below_end && !covered) {
        std::int64_t filled = 0;
        while (start + filled < below_end) {
          const long got = read_below(file, start + filled, block.get() + filled,
                                      static_cast<std::size_t>(below_end - start - filled));
          if (got <= 0) break;
          filled += got;
        }
        // A partly filled block would hide the bytes below behind zeros, so it is dropped again.
        // Blocks finished before it stand, and the short count reports them.
        if (start + filled < below_end) {
          held.blocks.erase(number);
          if (done > 0) break;
          return fail(EIO);
        }
      }
    }
    std::memcpy(block.get() + inside, in + done, static_cast<std::size_t>(take));
    done += take;
  }
  file.position += done;
  // A write inside the file must not shrink it, hence the larger of the two.
  held.status.size = std::max(held.status.size, file.position);
  held.status.modified = now();
  return static_cast<long>(done);
}

long HeldFiles::read(FileHandle handle, void* buffer, std::size_t size) {
  OpenFile* file = open_file(handle);
  if (file == nullptr) return -1;
  if (!file->readable) return fail(EBADF);
  if (!file->held) {
    const long count = below.read(file->below_handle, buffer, size);
    if (count > 0) {
      // Both positions are kept up although the handle below has its own: hold_status can turn
      // this into a held file between two reads, and read_held then goes on from here.
      file->position += count;
      file->below_position = file->position;
    }
    return count;
  }
  return read_held(*file, static_cast<unsigned char*>(buffer), size);
}

long HeldFiles::write(FileHandle handle, const void* buffer, std::size_t size) {
  OpenFile* file = open_file(handle);
  if (file == nullptr) return -1;
  if (!file->writable || !file->held) return fail(EBADF);
  return write_held(*file, static_cast<const unsigned char*>(buffer), size);
}

// Offsets count from the start of the file. A held file accepts one past its end and leaves the
// handle below alone, as read_below seeks there when it has to.
std::int64_t HeldFiles::seek(FileHandle handle, std::int64_t offset) {
  OpenFile* file = open_file(handle);
  if (file == nullptr) return -1;
  if (offset < 0) return fail(EINVAL);
  if (!file->held) {
    const std::int64_t reached = below.seek(file->below_handle, offset);
    if (reached < 0) return -1;
    file->position = reached;
    file->below_position = reached;
    return reached;
  }
  file->position = offset;
  return offset;
}

int HeldFiles::close(FileHandle handle) {
  const auto found = open_files.find(handle.number());
  if (found == open_files.end()) return fail(EBADF);
  // Copied out first, because the erase destroys the OpenFile that contains it.
  const FileHandle below_handle = found->second->below_handle;
  open_files.erase(found);
  return below_handle.is_open() ? below.close(below_handle) : 0;
}

int HeldFiles::sync(FileHandle handle) {
  // Nothing held ever goes to the disk, so there is nothing to wait for.
  return open_file(handle) == nullptr ? -1 : 0;
}

int HeldFiles::start_writeback(FileHandle handle) {
  return open_file(handle) == nullptr ? -1 : 0;
}

// Changes map entries only and copies no bytes. The checks come first, so a refused move leaves
// both names as they were.
int HeldFiles::rename(const std::string& given_from, const std::string& given_to) {
  const std::string from = normal_path(given_from);
  const std::string to = normal_path(given_to);
  FileStatus source;
  const int present = exists(from, source);
  if (present < 0) return -1;
  if (present == 0) return fail(ENOENT);
  // The program moves files only; a directory moved here would take its whole tree with it.
  if (source.is_directory) return fail(EPERM);
  // Needed before the assignments below: with equal names the second would overwrite the first and
  // the file would be gone. It follows the check for absence, so a missing file still gives
  // ENOENT.
  if (from == to) return 0;
  FileStatus target;
  const int replaced = exists(to, target);
  if (replaced < 0) return -1;
  if (replaced == 1 && target.is_directory) return fail(EISDIR);
  if (replaced == 0 && !parent_exists(to)) return -1;
  HeldPointer held;
  // The held file keeps its old below_path, because its unchanged bytes still lie there: after a
  // move from "a" to "b", reading "b" opens "a" below.
  if (!held_entry(from, held)) held = file_from_below(from, source);
  entries[to] = held;
  // The entry is set to null rather than erased; without it the file below would show under the
  // old name again.
  entries[from] = nullptr;
  return 0;
}

int HeldFiles::remove(const std::string& given_path) {
  const std::string path = normal_path(given_path);
  FileStatus found;
  const int present = exists(path, found);
  if (present < 0) return -1;
  if (present == 0) return fail(ENOENT);
  if (found.is_directory) return fail(EISDIR);
  // Handles still open on it keep the file, as they do on the host.
  entries[path] = nullptr;
  return 0;
}

int HeldFiles::status(const std::string& given_path, FileStatus& result) {
  const std::string path = normal_path(given_path);
  HeldPointer held;
  if (!held_entry(path, held)) return below.status(path, result);
  if (!held) return fail(ENOENT);
  result = held->status;
  return 0;
}

// A held file answers for the handle itself, even when its path has since been removed or given to
// another file.
int HeldFiles::handle_status(FileHandle handle, FileStatus& result) {
  OpenFile* file = open_file(handle);
  if (file == nullptr) return -1;
  if (!file->held) return below.handle_status(file->below_handle, result);
  result = file->held->status;
  return 0;
}

int HeldFiles::entry_status(const std::string& given_path, FileStatus& result) {
  const std::string path = normal_path(given_path);
  HeldPointer held;
  if (!held_entry(path, held)) return below.entry_status(path, result);
  if (!held) return fail(ENOENT);
  result = held->status;
  return 0;
}

int HeldFiles::lock_directory(DirectoryHandle directory) {
  OpenDirectory* open = open_directory_of(directory);
  if (open == nullptr) return -1;
  return below.lock_directory(open->below_handle);
}

int HeldFiles::sole_open(FileHandle handle) {
  OpenFile* file = open_file(handle);
  if (file == nullptr) return -1;
  // Asked of the file below only through its own handle: any other open of it is another's.
  if (!file->below_handle.is_open()) return fail(ENOLCK);
  return below.sole_open(file->below_handle);
}

int HeldFiles::lock_image(FileHandle handle) {
  OpenFile* file = open_file(handle);
  if (file == nullptr) return -1;
  // A held image is locked as the real run locks it, through a handle on the file below that is
  // opened for writing only because the lock needs one: nothing is ever written through it.
  if (!file->below_handle.is_open() && file->held && !file->held->below_path.empty()) {
    file->below_handle = below.open(file->held->below_path, O_RDWR, 0);
    if (!file->below_handle.is_open()) return -1;
  }
  if (!file->below_handle.is_open()) return fail(ENOLCK);
  return below.lock_image(file->below_handle);
}

// Needs an open below_handle, which a handle without a held file has. The position and the handle
// stay as they are, so reading goes on where it was, now through read_held.
bool HeldFiles::hold_status(OpenFile& file) {
  // A file opened for reading whose time or mode is set: from now on its status is held.
  FileStatus below_status;
  if (below.handle_status(file.below_handle, below_status) != 0) return false;
  // Only files are held; the program never dates a directory.
  if (below_status.is_directory) {
    errno = EPERM;
    return false;
  }
  file.held = file_from_below(file.path, below_status);
  // An existing entry is left alone: the path may have been removed or replaced since this handle
  // was opened, and the status set here must not bring the old file back.
  if (entries.find(file.path) == entries.end()) entries[file.path] = file.held;
  return true;
}

int HeldFiles::set_time(FileHandle handle, FileTime time) {
  OpenFile* file = open_file(handle);
  if (file == nullptr) return -1;
  if (!file->held && !hold_status(*file)) return -1;
  file->held->status.modified = time;
  return 0;
}

int HeldFiles::set_mode(FileHandle handle, unsigned mode) {
  OpenFile* file = open_file(handle);
  if (file == nullptr) return -1;
  if (!file->held && !hold_status(*file)) return -1;
  file->held->status.mode = mode & 07777;
  return 0;
}

int HeldFiles::set_owner(FileHandle handle, unsigned owner, unsigned group) {
  OpenFile* file = open_file(handle);
  if (file == nullptr) return -1;
  if (!file->held && !hold_status(*file)) return -1;
  // Keeps the host's rule that only root gives a file to another owner; no host call is made here
  // that would enforce it.
  if (::geteuid() != 0 && owner != file->held->status.owner) return fail(EPERM);
  file->held->status.owner = owner;
  file->held->status.group = group;
  return 0;
}

int HeldFiles::set_blocking(FileHandle handle) {
  OpenFile* file = open_file(handle);
  if (file == nullptr) return -1;
  return file->below_handle.is_open() ? below.set_blocking(file->below_handle) : 0;
}

// Starts from the names below and lets the entries directly in the directory add or take away
// theirs. The set merges a name that is both below and held, and hands the names back sorted.
int HeldFiles::list(const std::string& given_directory, std::vector<std::string>& names) {
  const std::string directory = normal_path(given_directory);
  names.clear();
  HeldPointer held;
  if (held_entry(directory, held)) return fail(held ? ENOTDIR : ENOENT);
  if (below.list(directory, names) != 0) return -1;
  // The closing slash matters: for "/a" the prefix is "/a/", which leaves "/ab" out. Keys with one
  // prefix stand together in the ordered map, so the walk can stop at the first that differs.
  const std::string prefix = directory == "/" ? directory : directory + "/";
  std::set<std::string> shown(names.begin(), names.end());
  for (auto entry = entries.lower_bound(prefix);
       entry != entries.end() && entry->first.compare(0, prefix.size(), prefix) == 0; ++entry) {
    const std::string name = entry->first.substr(prefix.size());
    // An entry further down, such as "/a/b/c" when "/a" is listed, leaves "b/c" and belongs to
    // another directory.
    if (name.find('/') != std::string::npos) continue;
    if (entry->second)
      shown.insert(name);
    else
      shown.erase(name);
  }
  names.assign(shown.begin(), shown.end());
  return 0;
}

// Counts each held file once by its address, however many paths and handles share it. The walk
// over open_files finds files that were removed or replaced but are still open. File blocks count
// in full, even where the file ends inside one.
std::uint64_t HeldFiles::held_bytes() const {
  std::set<const HeldFile*> counted;
  std::uint64_t bytes = 0;
  auto count = [&](const HeldPointer& held) {
    if (held && counted.insert(held.get()).second)
      bytes +=
          static_cast<std::uint64_t>(held->blocks.size()) * static_cast<std::uint64_t>(BlockBytes);
  };
  for (const auto& [path, held] : entries) count(held);
  for (const auto& [handle, file] : open_files) count(file->held);
  for (const auto& [handle, disk] : held_disks)
    for (const auto& [number, block] : disk->blocks) bytes += block.size();
  return bytes;
}

int HeldFiles::canonical_path(const std::string& path, std::string& result) {
  return below.canonical_path(path, result);
}

DirectoryHandle HeldFiles::open_directory(const std::string& given_path) {
  const std::string path = normal_path(given_path);
  HeldPointer held;
  // A held entry is always a file, or gone: no directory is ever made here.
  if (held_entry(path, held)) {
    errno = held ? ENOTDIR : ENOENT;
    return DirectoryHandle();
  }
  // The directory below is opened as well, because locking it and asking its status go through
  // that handle.
  const DirectoryHandle below_handle = below.open_directory(path);
  if (!below_handle.is_open()) return DirectoryHandle();
  const int number = next_handle++;
  open_directories.emplace(number, OpenDirectory{path, below_handle});
  return DirectoryHandle(number);
}

int HeldFiles::close_directory(DirectoryHandle directory) {
  const auto found = open_directories.find(directory.number());
  if (found == open_directories.end()) return fail(EBADF);
  const DirectoryHandle below_handle = found->second.below_handle;
  open_directories.erase(found);
  return below.close_directory(below_handle);
}

int HeldFiles::sync_directory(DirectoryHandle directory) {
  return open_directory_of(directory) == nullptr ? -1 : 0;
}

int HeldFiles::directory_status(DirectoryHandle directory, FileStatus& result) {
  const OpenDirectory* open = open_directory_of(directory);
  if (open == nullptr) return -1;
  return below.directory_status(open->below_handle, result);
}

// Turns a name in an open directory into the path that entries is keyed by, so the methods taking
// a directory see the same held files as those taking a path. The name must be a single component:
// a slash or ".." could lead out of the directory.
bool HeldFiles::path_at(DirectoryHandle directory, const std::string& name, std::string& path) {
  const OpenDirectory* open = open_directory_of(directory);
  if (open == nullptr) return false;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  path = join_host(open->path, name);
  return true;
}

FileHandle HeldFiles::open_at(DirectoryHandle directory, const std::string& name, int flags,
                              unsigned mode) {
  std::string path;
  return path_at(directory, name, path) ? open(path, flags, mode) : FileHandle();
}

int HeldFiles::status_at(DirectoryHandle directory, const std::string& name, FileStatus& result) {
  std::string path;
  return path_at(directory, name, path) ? status(path, result) : -1;
}

int HeldFiles::entry_status_at(DirectoryHandle directory, const std::string& name,
                               FileStatus& result) {
  std::string path;
  return path_at(directory, name, path) ? entry_status(path, result) : -1;
}

int HeldFiles::list_at(DirectoryHandle directory, std::vector<std::string>& names) {
  const OpenDirectory* open = open_directory_of(directory);
  if (open == nullptr) return -1;
  return list(open->path, names);
}

int HeldFiles::rename_at(DirectoryHandle directory, const std::string& from,
                         const std::string& to) {
  std::string from_path;
  std::string to_path;
  if (!path_at(directory, from, from_path) || !path_at(directory, to, to_path)) return -1;
  return rename(from_path, to_path);
}

int HeldFiles::remove_at(DirectoryHandle directory, const std::string& name) {
  std::string path;
  return path_at(directory, name, path) ? remove(path) : -1;
}

// The blocks are filed under the number given by the layer below, so a disk handle goes through
// unchanged, unlike file handles, which get their numbers here.
DiskHandle HeldFiles::serve_image(const std::string& path, const std::string& format,
                                  bool writable) {
  const DiskHandle disk = below.serve_image(path, format, writable);
  if (disk.is_open()) held_disks[disk.number()] = std::make_unique<HeldDisk>();
  return disk;
}

DiskHandle HeldFiles::connect_disk(const std::string& uri, bool writable) {
  const DiskHandle disk = below.connect_disk(uri, writable);
  if (disk.is_open()) held_disks[disk.number()] = std::make_unique<HeldDisk>();
  return disk;
}

// Writes past the end are refused, so the size below stays right.
std::int64_t HeldFiles::disk_size(DiskHandle disk) {
  return below.disk_size(disk);
}

// Reads the whole range from below, then lays the written blocks over it.
int HeldFiles::disk_read(DiskHandle disk, std::int64_t offset, void* buffer, std::size_t size) {
  const auto held = held_disks.find(disk.number());
  if (held == held_disks.end()) return fail(EBADF);
  if (below.disk_read(disk, offset, buffer, size) != 0) return -1;
  // The blocks written over what the disk below holds.
  auto* out = static_cast<unsigned char*>(buffer);
  const std::int64_t end = offset + static_cast<std::int64_t>(size);
  // Starts at the block that contains the offset. For 4000 bytes at 5000, block 1 gives its bytes
  // from 904 on to the start of the buffer, and block 2 gives its first 808 to buffer position
  // 3192.
  for (auto block = held->second->blocks.lower_bound(offset / BlockBytes);
       block != held->second->blocks.end() && block->first * BlockBytes < end; ++block) {
    const std::int64_t start = block->first * BlockBytes;
    const std::int64_t from = std::max(start, offset);
    const std::int64_t to = std::min(start + static_cast<std::int64_t>(block->second.size()), end);
    if (from < to)
      std::memcpy(out + (from - offset), block->second.data() + (from - start),
                  static_cast<std::size_t>(to - from));
  }
  return 0;
}

int HeldFiles::disk_write(DiskHandle disk, std::int64_t offset, const void* buffer,
                          std::size_t size) {
  const auto held = held_disks.find(disk.number());
  if (held == held_disks.end()) return fail(EBADF);
  HeldDisk& written = *held->second;
  if (written.length == 0) written.length = below.disk_size(disk);
  const std::int64_t end = offset + static_cast<std::int64_t>(size);
  // Checked before the loop, so a refused write changes no block.
  if (offset < 0 || end > written.length) return fail(EINVAL);
  const auto* in = static_cast<const unsigned char*>(buffer);
  // Each touched block is first filled from below, even when the write covers it whole. On a disk
  // of 10000 bytes block 2 has only 1808 bytes, so that no read goes past the end.
  for (std::int64_t number = offset / BlockBytes; number * BlockBytes < end; ++number) {
    const std::int64_t start = number * BlockBytes;
    auto block = written.blocks.find(number);
    if (block == written.blocks.end()) {
      // A block first written starts as the disk below has it.
      std::vector<unsigned char> bytes(
          static_cast<std::size_t>(std::min(BlockBytes, written.length - start)));
      if (below.disk_read(disk, start, bytes.data(), bytes.size()) != 0) return -1;
      block = written.blocks.emplace(number, std::move(bytes)).first;
    }
    const std::int64_t from = std::max(start, offset);
    const std::int64_t to = std::min(start + static_cast<std::int64_t>(block->second.size()), end);
    std::memcpy(block->second.data() + (from - start), in + (from - offset),
                static_cast<std::size_t>(to - from));
  }
  return 0;
}

// Written blocks stay in memory, so there is nothing to flush; only an unknown handle fails.
int HeldFiles::disk_flush(DiskHandle disk) {
  return held_disks.count(disk.number()) != 0 ? 0 : fail(EBADF);
}

// The written blocks go with the handle, and opening the disk again shows it without them.
int HeldFiles::close_disk(DiskHandle disk) {
  held_disks.erase(disk.number());
  return below.close_disk(disk);
}

int HeldFiles::disk_server(DiskHandle disk) {
  return below.disk_server(disk);
}

std::string HeldFiles::disk_failure() const {
  return below.disk_failure();
}
