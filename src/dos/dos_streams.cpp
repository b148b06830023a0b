#include "dos/dos_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "base/bytes.h"
#include "dos/image_writes.h"

namespace {

constexpr std::string_view TemporaryPrefix = ".libgraft-";
constexpr std::string_view TemporarySuffix = ".tmp";
// Host reads of text, and of binary reads smaller than this, go through a read-ahead of this
// size, so that many small reads and seeks near each other cost one host read (as a C stream
// does). Larger binary reads pass straight to the host.
constexpr std::size_t TextChunkBytes = 4096;
constexpr int TemporaryNameAttempts = 1000;
// A process number is a positive int; the count of names an unsigned long.
constexpr std::size_t TemporaryProcessDigits = 10;
constexpr std::size_t TemporaryCountDigits = 20;
constexpr unsigned NewFileMode = 0666;     // less the umask, which the host applies on creation
constexpr unsigned PermissionBits = 0777;  // read, write and search; no setuid, setgid, sticky
constexpr Byte CarriageReturn = 0x0D;
constexpr Byte LineFeed = 0x0A;
constexpr Byte EndOfText = 0x1A;

// Whether a text is a decimal number as std::to_string writes it (no sign, no leading zero) of
// at most the digits, and 0 only when zero is allowed.
bool is_decimal_number(std::string_view text, std::size_t most_digits, bool zero_allowed) {
  if (text.empty() || text.size() > most_digits) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  if (text[0] == '0') return zero_allowed && text.size() == 1;
  return true;
}

// The temporary names this process uses carry its own number, so that two runs never pick the
// same name: ".libgraft-" PID "-" N ".tmp".
std::string own_temporary_prefix() {
  return std::string(TemporaryPrefix) + std::to_string(::getpid()) + "-";
}

// Creates a fresh temporary file in the directory; the handle, or none. The number in the name
// is new for every file of this run, so that the first try succeeds even while many of this
// run's temporary files are open.
FileHandle create_temporary(DosDrives& drives, const std::string& directory, unsigned mode,
                            std::string& path) {
  HostFiles& files = drives.files();
  const std::string own = own_temporary_prefix();
  for (int attempt = 0; attempt < TemporaryNameAttempts; ++attempt) {
    path = join_host(directory, own + std::to_string(drives.next_temporary_number()) +
                                    std::string(TemporarySuffix));
    const FileHandle handle = files.open(path, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (handle.is_open()) return handle;
    if (errno != EEXIST) break;
  }
  path.clear();
  return FileHandle();
}

// Creates a fresh temporary file in a held directory through its handle, as create_temporary
// does; the handle, or none. The name is made new, never followed: a link planted under it is
// not a way out of the directory.
FileHandle create_temporary_at(DosDrives& drives, DirectoryHandle directory, unsigned mode,
                               std::string& name) {
  HostFiles& files = drives.files();
  const std::string own = own_temporary_prefix();
  for (int attempt = 0; attempt < TemporaryNameAttempts; ++attempt) {
    name = own + std::to_string(drives.next_temporary_number()) + std::string(TemporarySuffix);
    const FileHandle handle =
        files.open_at(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (handle.is_open()) return handle;
    if (errno != EEXIST) break;
  }
  name.clear();
  return FileHandle();
}

// Keeps a handle only when it is of a plain file, made blocking again; the handle, or none (the
// handle closed).
FileHandle keep_if_regular(HostFiles& files, FileHandle handle) {
  if (!handle.is_open()) return FileHandle();
  FileStatus status;
  if (files.handle_status(handle, status) != 0 || !status.is_regular ||
      files.set_blocking(handle) != 0) {
    files.close(handle);
    return FileHandle();
  }
  return handle;
}

// Opens a host path only when it is a plain file, with the open flags; the handle, or none. A
// diskette or a library directory holds nothing else: a FIFO would wait for a writer at the
// open, and a device such as /dev/zero never ends, so either counts as a missing file. The open
// itself does not wait (O_NONBLOCK), and the file is checked before a byte is read.
FileHandle open_regular(HostFiles& files, const std::string& host_path, int flags) {
  return keep_if_regular(files, files.open(host_path, flags | O_NONBLOCK, 0));
}

// Opens an existing plain file with the open flags; the handle, or none. A file of a held
// library directory is opened through the directory's handle.
FileHandle open_existing(DosDrives& drives, std::string_view dos_path, int flags) {
  DosLocation location;
  if (!drives.locate_existing(dos_path, location) || location.volume != nullptr)
    return FileHandle();
  HostFiles& files = drives.files();
  if (location.directory_handle.is_open())
    return keep_if_regular(
        files, files.open_at(location.directory_handle, location.name, flags | O_NONBLOCK, 0));
  return open_regular(files, location.host_path, flags);
}

// Whether the stream has a file open: a host handle or a file of a disk image.
bool is_open(const DosStream& stream) {
  return stream.handle.is_open() || stream.image_file != nullptr;
}

// Reads up to size bytes from the stream's file; the count read, 0 at the end, -1 on failure.
long read_file(DosStream& stream, void* buffer, std::size_t size) {
  if (stream.image_file) return stream.image_file->read(buffer, size);
  return stream.drives->files().read(stream.handle, buffer, size);
}

// Positions the stream's file; the new offset, or -1.
std::int64_t seek_file(DosStream& stream, std::int64_t offset) {
  if (stream.image_file) return stream.image_file->seek(offset);
  return stream.drives->files().seek(stream.handle, offset);
}

// Makes sure the pending buffer holds at least one byte; false at the end or on a failure.
bool fill_pending(DosStream& stream) {
  if (stream.pending_next < stream.pending.size()) return true;
  stream.pending_offset += static_cast<std::int64_t>(stream.pending.size());
  stream.pending.resize(TextChunkBytes);
  stream.pending_next = 0;
  const long count = read_file(stream, stream.pending.data(), stream.pending.size());
  if (count <= 0) {
    stream.pending.clear();
    if (count < 0)
      stream.error = true;
    else
      stream.at_end = true;
    return false;
  }
  stream.pending.resize(static_cast<std::size_t>(count));
  return true;
}

// The next byte of a text stream as DOS delivers it, or -1.
int next_text_byte(DosStream& stream) {
  if (stream.at_end || !fill_pending(stream)) return -1;
  const Byte byte = stream.pending[stream.pending_next];
  if (byte == EndOfText) {
    // Nothing behind the end mark is ever read.
    stream.at_end = true;
    stream.pending.clear();
    stream.pending_next = 0;
    return -1;
  }
  ++stream.pending_next;
  if (byte != CarriageReturn) return byte;
  if (!fill_pending(stream)) {
    // A carriage return at the very end stays; the end is met by the next read.
    stream.at_end = false;
    return stream.error ? -1 : byte;
  }
  if (stream.pending[stream.pending_next] == LineFeed) {
    ++stream.pending_next;
    return LineFeed;
  }
  return byte;
}

// The next byte of a binary stream, or -1.
int next_binary_byte(DosStream& stream) {
  if (!fill_pending(stream)) return -1;
  return stream.pending[stream.pending_next++];
}

// Fsyncs the directory so that a rename in it lasts; true on success.
bool sync_directory(HostFiles& files, const std::string& directory) {
  const FileHandle handle = files.open(directory, O_RDONLY | O_DIRECTORY, 0);
  if (!handle.is_open()) return false;
  const bool synced = files.sync(handle) == 0;
  const bool closed = files.close(handle) == 0;
  return synced && closed;
}

// A written stream's directory, to be made to last once its files are in place: a held one by
// its handle, any other by its path.
struct WrittenDirectory {
  DirectoryHandle handle;
  std::string path;
  friend bool operator==(const WrittenDirectory&, const WrittenDirectory&) = default;
};

// Fsyncs a written directory; true on success.
bool sync_written_directory(HostFiles& files, const WrittenDirectory& directory) {
  if (directory.handle.is_open()) return files.sync_directory(directory.handle) == 0;
  return sync_directory(files, directory.path);
}

// Removes a written stream's temporary file, through its directory's handle when held.
void remove_temporary(HostFiles& files, const DosStream& stream) {
  if (stream.directory_handle.is_open())
    files.remove_at(stream.directory_handle, stream.temporary_name);
  else
    files.remove(stream.temporary_path);
}

// Renames a written stream's temporary file over the named file; 0 or -1.
int rename_into_place(HostFiles& files, const DosStream& stream) {
  if (stream.directory_handle.is_open())
    return files.rename_at(stream.directory_handle, stream.temporary_name, stream.final_name);
  return files.rename(stream.temporary_path, stream.final_path);
}

// Closes the stream's handle and, for a written stream, removes its temporary file.
void abandon(DosStream& stream) {
  if (stream.drives == nullptr) return;
  HostFiles& files = stream.drives->files();
  if (stream.image_writer != nullptr) discard_image_stream(stream);
  if (stream.handle.is_open()) files.close(stream.handle);
  stream.handle = FileHandle();
  stream.image_file.reset();
  if (stream.writing && !stream.temporary_path.empty()) remove_temporary(files, stream);
  stream.temporary_path.clear();
}

// The host directory that holds a host path.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Gives a written stream's file the owner and group of the file it replaces, as a package
// manager does, so that the product's user can still write it after a run as root. The host
// lets only root change a file's owner: refused (EPERM), the file stays the runner's, as a file
// that one user writes over another's has always been. True unless the host failed otherwise.
bool give_owner(HostFiles& files, const DosStream& stream) {
  if (!stream.change_owner) return true;
  if (files.set_owner(stream.handle, stream.final_owner, stream.final_group) == 0) return true;
  return errno == EPERM;
}

// Puts a written stream's temporary file in place of the named file, the directory not yet
// made to last; true on success.
bool put_in_place(DosStream& stream) {
  HostFiles& files = stream.drives->files();
  if (stream.error || !stream.handle.is_open()) return false;
  if (files.sync(stream.handle) != 0) return false;
  if (stream.has_time && files.set_time(stream.handle, stream.time) != 0) return false;
  if (!give_owner(files, stream)) return false;
  if (files.set_mode(stream.handle, stream.final_mode) != 0) return false;
  const FileHandle handle = stream.handle;
  stream.handle = FileHandle();
  if (files.close(handle) != 0) return false;
  if (rename_into_place(files, stream) != 0) return false;
  stream.temporary_path.clear();
  return true;
}

// Closes any stream as close_stream does, except that a written one's directory is left to the
// caller to make last; true on success. The stream is closed either way.
bool close_one(DosStream& stream) {
  bool closed = true;
  if (stream.image_writer != nullptr) {
    closed = commit_image_stream(stream);
  } else if (stream.writing) {
    closed = put_in_place(stream);
  } else if (stream.handle.is_open()) {
    closed = stream.drives->files().close(stream.handle) == 0;
    stream.handle = FileHandle();
  }
  abandon(stream);
  return closed;
}

// Opens a file of a disk image for reading; null when the path names no file there.
StreamPointer open_image_for_reading(DosDrives& drives, std::string_view dos_path, bool text) {
  std::unique_ptr<VolumeFile> file = drives.open_image_file(dos_path);
  if (!file) return nullptr;
  auto stream = std::make_unique<DosStream>();
  stream->drives = &drives;
  stream->image_file = std::move(file);
  stream->text = text;
  return stream;
}

// Opens an existing file for reading, as text or as binary; null when it cannot be opened.
StreamPointer open_for_reading(DosDrives& drives, std::string_view dos_path, bool text) {
  if (drives.on_image(dos_path)) return open_image_for_reading(drives, dos_path, text);
  const FileHandle handle = open_existing(drives, dos_path, O_RDONLY);
  if (!handle.is_open()) return nullptr;
  auto stream = std::make_unique<DosStream>();
  stream->drives = &drives;
  stream->handle = handle;
  stream->text = text;
  return stream;
}

// Opens a file for writing: a new temporary file beside the named one; null when it cannot be
// made. A plain file that it replaces hands on its permission bits, owner and group, never
// setuid, setgid or sticky: whoever could plant a file must not get a privileged one back. Any
// other entry under the name (a symbolic link, never followed, a FIFO, a device) is replaced as
// a new file would be made.
StreamPointer open_for_writing(DosDrives& drives, std::string_view dos_path) {
  if (ImageTarget target; drives.on_image(dos_path)) {
    if (!drives.resolve_image_for_writing(dos_path, target)) return nullptr;
    return open_image_for_writing(drives, target);
  }
  WriteTarget target;
  std::vector<std::string> names;
  if (!drives.resolve_for_writing(dos_path, target, names)) return nullptr;
  const DirectoryHandle held = target.directory_handle;
  HostFiles& files = drives.files();
  FileStatus old;
  const bool replacing = (held.is_open() ? files.entry_status_at(held, target.name, old)
                                         : files.entry_status(target.host_path, old)) == 0 &&
                         old.is_regular;
  // Until it is in place the new file is readable by its owner only.
  const unsigned creation_mode = replacing ? 0600 : NewFileMode;
  std::string temporary_path;
  std::string temporary_name;
  FileHandle handle;
  if (held.is_open()) {
    handle = create_temporary_at(drives, held, creation_mode, temporary_name);
    if (handle.is_open()) temporary_path = join_host(target.host_directory, temporary_name);
  } else {
    handle = create_temporary(drives, target.host_directory, creation_mode, temporary_path);
  }
  if (!handle.is_open()) return nullptr;
  auto stream = std::make_unique<DosStream>();
  stream->drives = &drives;
  stream->handle = handle;
  stream->writing = true;
  stream->temporary_path = temporary_path;
  stream->final_path = target.host_path;
  stream->directory_handle = held;
  stream->temporary_name = temporary_name;
  stream->final_name = target.name;
  FileStatus created;
  if (files.handle_status(handle, created) != 0) return nullptr;  // the destructor cleans up
  if (replacing) {
    stream->final_mode = old.mode & PermissionBits;
    stream->change_owner = old.owner != created.owner || old.group != created.group;
    stream->final_owner = old.owner;
    stream->final_group = old.group;
  } else {
    stream->final_mode = created.mode & PermissionBits;
  }
  return stream;
}

// Reads up to size bytes of a text stream; the count read.
std::size_t read_text(DosStream& stream, Byte* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const int byte = next_text_byte(stream);
    if (byte < 0) break;
    out[done++] = static_cast<Byte>(byte);
  }
  return done;
}

// Copies up to size bytes of what was read ahead; the count copied.
std::size_t take_pending(DosStream& stream, Byte* out, std::size_t size) {
  const std::size_t taken = std::min(size, stream.pending.size() - stream.pending_next);
  if (taken == 0) return 0;  // an empty read-ahead may have no storage at all
  std::memcpy(out, stream.pending.data() + stream.pending_next, taken);
  stream.pending_next += taken;
  return taken;
}

// Reads up to size bytes straight from the host into the caller's buffer, the read-ahead being
// used up; the count read.
std::size_t read_past_pending(DosStream& stream, Byte* out, std::size_t size) {
  stream.pending_offset += static_cast<std::int64_t>(stream.pending.size());
  stream.pending.clear();
  stream.pending_next = 0;
  std::size_t done = 0;
  while (done < size) {
    const long got = read_file(stream, out + done, size - done);
    if (got < 0) {
      stream.error = true;
      break;
    }
    if (got == 0) {
      stream.at_end = true;
      break;
    }
    done += static_cast<std::size_t>(got);
    stream.pending_offset += got;
  }
  return done;
}

// Reads up to size bytes of a binary stream; the count read. Bytes read ahead come first; a
// small rest is served from a new read-ahead, a large one passes straight to the host.
std::size_t read_binary(DosStream& stream, Byte* out, std::size_t size) {
  std::size_t done = take_pending(stream, out, size);
  while (done < size && size - done < TextChunkBytes) {
    if (!fill_pending(stream)) return done;
    done += take_pending(stream, out + done, size - done);
  }
  if (done < size && !stream.at_end && !stream.error)
    done += read_past_pending(stream, out + done, size - done);
  return done;
}

}  // namespace

DosStream::~DosStream() {
  abandon(*this);
}

StreamPointer open_dos_stream(DosDrives& drives, std::string_view dos_path, const char* mode) {
  if (mode == nullptr) return nullptr;
  const std::string_view kind(mode);
  if (kind == "rb" || kind == "rt") return open_for_reading(drives, dos_path, kind == "rt");
  if (kind == "wb") return open_for_writing(drives, dos_path);
  return nullptr;
}

std::size_t read_stream(DosStream& stream, void* buffer, std::size_t element_size,
                        std::size_t count) {
  if (!is_open(stream) || stream.writing || element_size == 0 || count == 0) return 0;
  if (count > std::numeric_limits<std::size_t>::max() / element_size) return 0;
  const std::size_t total = element_size * count;
  Byte* out = static_cast<Byte*>(buffer);
  const std::size_t done =
      stream.text ? read_text(stream, out, total) : read_binary(stream, out, total);
  return done / element_size;
}

int read_stream_byte(DosStream& stream) {
  if (!is_open(stream) || stream.writing) return -1;
  return stream.text ? next_text_byte(stream) : next_binary_byte(stream);
}

bool stream_size(DosStream& stream, std::int64_t& size) {
  if (stream.image_file) {
    size = stream.image_file->size();
    return true;
  }
  FileStatus status;
  if (!stream.handle.is_open() || stream.drives->files().handle_status(stream.handle, status) != 0)
    return false;
  size = status.size;
  return true;
}

bool seek_stream(DosStream& stream, std::int64_t offset) {
  if (!is_open(stream) || offset < 0) return false;
  const auto buffered = static_cast<std::int64_t>(stream.pending.size());
  if (!stream.text && offset >= stream.pending_offset &&
      offset <= stream.pending_offset + buffered) {
    // Inside what was read ahead: no host call.
    stream.pending_next = static_cast<std::size_t>(offset - stream.pending_offset);
    stream.at_end = false;
    return true;
  }
  if (seek_file(stream, offset) != offset) return false;
  stream.pending.clear();
  stream.pending_next = 0;
  stream.pending_offset = offset;
  stream.at_end = false;
  return true;
}

std::size_t write_stream(DosStream& stream, const void* buffer, std::size_t element_size,
                         std::size_t count) {
  if (!stream.writing || element_size == 0 || count == 0) return 0;
  if (count > std::numeric_limits<std::size_t>::max() / element_size) return 0;
  const std::size_t total = element_size * count;
  if (stream.image_writer != nullptr)
    return write_image_stream(stream, buffer, total) / element_size;
  if (!stream.handle.is_open()) return 0;
  const Byte* in = static_cast<const Byte*>(buffer);
  HostFiles& files = stream.drives->files();
  // One host write: what it did not take is a short write that the caller must see, as when
  // the disk fills up; the file is then never put in place.
  const long put = files.write(stream.handle, in, total);
  const std::size_t done = put < 0 ? 0 : static_cast<std::size_t>(put);
  if (done < total) stream.error = true;
  return done / element_size;
}

void start_writing_out(DosStream& stream) {
  // Only a hint: a failure here is met again, and reported, by the flush.
  if (stream.handle.is_open() && stream.writing && !stream.error)
    stream.drives->files().start_writeback(stream.handle);
}

void set_stream_time(DosStream& stream, FileTime time) {
  stream.has_time = true;
  stream.time = time;
}

void set_stream_stamp(DosStream& stream, FatStamp stamp) {
  stream.stamp = stamp;
}

bool close_stream(StreamPointer& stream) {
  if (!stream) return false;
  std::vector<StreamPointer> one;
  one.push_back(std::move(stream));
  return close_streams(one);
}

bool close_streams(std::vector<StreamPointer>& streams, std::size_t* placed) {
  bool closed = true;
  std::size_t placed_count = 0;
  HostFiles* files = nullptr;
  std::vector<WrittenDirectory> directories;
  for (StreamPointer& stream : streams) {
    if (!stream) continue;
    if (!closed) {
      // Behind a failure nothing more is put in place.
      abandon(*stream);
    } else {
      const bool written = stream->writing && stream->image_writer == nullptr;
      const WrittenDirectory directory{stream->directory_handle, directory_of(stream->final_path)};
      if (written) files = &stream->drives->files();
      closed = close_one(*stream);
      if (closed) ++placed_count;
      if (closed && written &&
          std::find(directories.begin(), directories.end(), directory) == directories.end())
        directories.push_back(directory);
    }
    stream.reset();
  }
  streams.clear();
  if (placed != nullptr) *placed = placed_count;
  // What was put in place is made to last even when a later stream failed.
  for (const WrittenDirectory& directory : directories)
    if (!sync_written_directory(*files, directory)) closed = false;
  return closed;
}

void discard_stream(StreamPointer& stream) {
  if (!stream) return;
  abandon(*stream);
  stream.reset();
}

DosHandle::DosHandle(HostFiles& files, FileHandle handle) : file(HostHandle{&files, handle}) {}

DosHandle::DosHandle(std::unique_ptr<VolumeFile> image) : file(std::move(image)) {}

DosHandle::DosHandle(DosHandle&& other) noexcept : file(std::move(other.file)) {
  other.file = std::monostate{};
}

DosHandle& DosHandle::operator=(DosHandle&& other) noexcept {
  if (this != &other) {
    close();
    file = std::move(other.file);
    other.file = std::monostate{};
  }
  return *this;
}

FileHandle DosHandle::host() const {
  const HostHandle* host_handle = std::get_if<HostHandle>(&file);
  return host_handle == nullptr ? FileHandle() : host_handle->handle;
}

VolumeFile* DosHandle::image_file() const {
  const auto* image = std::get_if<std::unique_ptr<VolumeFile>>(&file);
  return image == nullptr ? nullptr : image->get();
}

void DosHandle::close() {
  if (const HostHandle* host_handle = std::get_if<HostHandle>(&file))
    host_handle->files->close(host_handle->handle);
  file = std::monostate{};
}

DosHandle open_dos_handle(DosDrives& drives, std::string_view dos_path, int access) {
  if (access != 0 && access != 2) return {};
  if (drives.on_image(dos_path)) {
    if (access != 0) return {};
    std::unique_ptr<VolumeFile> file = drives.open_image_file(dos_path);
    return file ? DosHandle(std::move(file)) : DosHandle();
  }
  const FileHandle handle = open_existing(drives, dos_path, access == 0 ? O_RDONLY : O_RDWR);
  return handle.is_open() ? DosHandle(drives.files(), handle) : DosHandle();
}

bool handle_time(DosDrives& drives, const DosHandle& handle, FileTime& time) {
  if (const VolumeFile* file = handle.image_file()) {
    time = file->modified();
    return true;
  }
  FileStatus status;
  if (!handle.host().is_open() || drives.files().handle_status(handle.host(), status) != 0)
    return false;
  time = status.modified;
  return true;
}

bool handle_stamp(DosDrives&, const DosHandle& handle, FatStamp& stamp) {
  const VolumeFile* file = handle.image_file();
  return file != nullptr && file->fat_stamp(stamp);
}

void close_dos_handle(DosDrives&, DosHandle& handle) {
  handle.close();
}

bool is_temporary_name(std::string_view name) {
  // Exactly the form own_temporary_prefix and create_temporary give, and nothing near it: a
  // user's ".libgraft-notes.tmp" is the user's.
  if (name.size() <= TemporaryPrefix.size() + TemporarySuffix.size() ||
      name.substr(0, TemporaryPrefix.size()) != TemporaryPrefix ||
      name.substr(name.size() - TemporarySuffix.size()) != TemporarySuffix)
    return false;
  std::string_view numbers = name.substr(TemporaryPrefix.size());
  numbers.remove_suffix(TemporarySuffix.size());
  const std::size_t dash = numbers.find('-');
  if (dash == std::string_view::npos) return false;
  return is_decimal_number(numbers.substr(0, dash), TemporaryProcessDigits, false) &&
         is_decimal_number(numbers.substr(dash + 1), TemporaryCountDigits, true);
}
