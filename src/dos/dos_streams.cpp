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
// A file of a disk image is read ahead further, up to its end: its clusters that follow each
// other are read in one host call, so a library linked straight after it was copied costs a read
// or two, not one a cluster (over NBD each read is a round trip to the server).
constexpr std::size_t ImageChunkBytes = 256 * 1024;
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
  if (!drives.paths().locate_existing(dos_path, location) || location.volume != nullptr)
    return FileHandle();
  HostFiles& files = drives.files();
  if (location.directory_handle.is_open())
    return keep_if_regular(
        files, files.open_at(location.directory_handle, location.name, flags | O_NONBLOCK, 0));
  return open_regular(files, location.host_path, flags);
}

// Reads up to size bytes from a reading stream's file; the count read, 0 at the end, -1 on
// failure.
long read_file(HostFiles& files, StreamReading& reading, void* buffer, std::size_t size) {
  if (auto* image = std::get_if<std::unique_ptr<VolumeFile>>(&reading.source))
    return (*image)->read(buffer, size);
  return files.read(std::get<FileHandle>(reading.source), buffer, size);
}

// Positions a reading stream's file; the new offset, or -1.
std::int64_t seek_file(HostFiles& files, StreamReading& reading, std::int64_t offset) {
  if (auto* image = std::get_if<std::unique_ptr<VolumeFile>>(&reading.source))
    return (*image)->seek(offset);
  return files.seek(std::get<FileHandle>(reading.source), offset);
}

// Makes sure the pending buffer holds at least one byte; false at the end or on a failure.
bool fill_pending(HostFiles& files, StreamReading& reading) {
  if (reading.pending_next < reading.pending.size()) return true;
  reading.pending_offset += static_cast<std::int64_t>(reading.pending.size());
  std::size_t chunk = TextChunkBytes;
  if (const auto* file = std::get_if<std::unique_ptr<VolumeFile>>(&reading.source)) {
    const std::int64_t left = (*file)->size() - reading.pending_offset;
    chunk = static_cast<std::size_t>(
        std::clamp<std::int64_t>(left, TextChunkBytes, static_cast<std::int64_t>(ImageChunkBytes)));
  }
  reading.pending.resize(chunk);
  reading.pending_next = 0;
  const long count = read_file(files, reading, reading.pending.data(), reading.pending.size());
  if (count <= 0) {
    reading.pending.clear();
    if (count < 0)
      reading.error = true;
    else
      reading.at_end = true;
    return false;
  }
  reading.pending.resize(static_cast<std::size_t>(count));
  return true;
}

// The next byte of a text stream as DOS delivers it, or -1.
int next_text_byte(HostFiles& files, StreamReading& reading) {
  if (reading.at_end || !fill_pending(files, reading)) return -1;
  const Byte byte = reading.pending[reading.pending_next];
  if (byte == EndOfText) {
    // Nothing behind the end mark is ever read.
    reading.at_end = true;
    reading.pending.clear();
    reading.pending_next = 0;
    return -1;
  }
  ++reading.pending_next;
  if (byte != CarriageReturn) return byte;
  if (!fill_pending(files, reading)) {
    // A carriage return at the very end stays; the end is met by the next read.
    reading.at_end = false;
    return reading.error ? -1 : byte;
  }
  if (reading.pending[reading.pending_next] == LineFeed) {
    ++reading.pending_next;
    return LineFeed;
  }
  return byte;
}

// The next byte of a binary stream, or -1.
int next_binary_byte(HostFiles& files, StreamReading& reading) {
  if (!fill_pending(files, reading)) return -1;
  return reading.pending[reading.pending_next++];
}

// The next byte of a reading stream, text or binary, or -1.
int next_byte(HostFiles& files, StreamReading& reading) {
  return reading.text ? next_text_byte(files, reading) : next_binary_byte(files, reading);
}

// Reads up to size bytes of a text stream; the count read.
std::size_t read_text(HostFiles& files, StreamReading& reading, Byte* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const int byte = next_text_byte(files, reading);
    if (byte < 0) break;
    out[done++] = static_cast<Byte>(byte);
  }
  return done;
}

// Copies up to size bytes of what was read ahead; the count copied.
std::size_t take_pending(StreamReading& reading, Byte* out, std::size_t size) {
  const std::size_t taken = std::min(size, reading.pending.size() - reading.pending_next);
  if (taken == 0) return 0;  // an empty read-ahead may have no storage at all
  std::memcpy(out, reading.pending.data() + reading.pending_next, taken);
  reading.pending_next += taken;
  return taken;
}

// Reads up to size bytes straight from the file into the caller's buffer, the read-ahead being
// used up; the count read.
std::size_t read_past_pending(HostFiles& files, StreamReading& reading, Byte* out,
                              std::size_t size) {
  reading.pending_offset += static_cast<std::int64_t>(reading.pending.size());
  reading.pending.clear();
  reading.pending_next = 0;
  std::size_t done = 0;
  while (done < size) {
    const long got = read_file(files, reading, out + done, size - done);
    if (got < 0) {
      reading.error = true;
      break;
    }
    if (got == 0) {
      reading.at_end = true;
      break;
    }
    done += static_cast<std::size_t>(got);
    reading.pending_offset += got;
  }
  return done;
}

// Reads up to size bytes of a binary stream; the count read. Bytes read ahead come first; a
// small rest is served from a new read-ahead, a large one passes straight to the file.
std::size_t read_binary(HostFiles& files, StreamReading& reading, Byte* out, std::size_t size) {
  std::size_t done = take_pending(reading, out, size);
  while (done < size && size - done < TextChunkBytes) {
    if (!fill_pending(files, reading)) return done;
    done += take_pending(reading, out + done, size - done);
  }
  if (done < size && !reading.at_end && !reading.error)
    done += read_past_pending(files, reading, out + done, size - done);
  return done;
}

// Fsyncs the directory so that a rename in it lasts; true on success.
bool sync_directory(HostFiles& files, const std::string& directory) {
  const FileHandle handle = files.open(directory, O_RDONLY | O_DIRECTORY, 0);
  if (!handle.is_open()) return false;
  const bool synced = files.sync(handle) == 0;
  const bool closed = files.close(handle) == 0;
  return synced && closed;
}

// The host directory that holds a host path.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A written stream's directory, to be made to last once its files are in place: a held one by
// its handle, any other by its path.
struct WrittenDirectory {
  DirectoryHandle handle;
  std::string path;
  friend bool operator==(const WrittenDirectory&, const WrittenDirectory&) = default;
};

// The directory of a file written on a directory drive.
WrittenDirectory written_directory(const HostStreamWriting& writing) {
  return {writing.directory, directory_of(writing.final_path)};
}

// Fsyncs a written directory; true on success.
bool sync_written_directory(HostFiles& files, const WrittenDirectory& directory) {
  if (directory.handle.is_open()) return files.sync_directory(directory.handle) == 0;
  return sync_directory(files, directory.path);
}

// Removes a written stream's temporary file, through its directory's handle when held.
void remove_temporary(HostFiles& files, const HostStreamWriting& writing) {
  if (writing.directory.is_open())
    files.remove_at(writing.directory, writing.temporary_name);
  else
    files.remove(writing.temporary_path);
}

// Renames a written stream's temporary file over the named file; 0 or -1.
int rename_into_place(HostFiles& files, const HostStreamWriting& writing) {
  if (writing.directory.is_open())
    return files.rename_at(writing.directory, writing.temporary_name, writing.final_name);
  return files.rename(writing.temporary_path, writing.final_path);
}

// Closes a stream's file without putting a written one in place: the temporary file of a
// directory drive is removed, the pending file of an image forgotten.
void abandon_mode(HostFiles& files, DosStream::Mode& mode) {
  if (auto* reading = std::get_if<StreamReading>(&mode)) {
    if (const FileHandle* handle = std::get_if<FileHandle>(&reading->source))
      if (handle->is_open()) files.close(*handle);
  } else if (auto* writing = std::get_if<HostStreamWriting>(&mode)) {
    if (writing->handle.is_open()) files.close(writing->handle);
    if (!writing->temporary_path.empty()) remove_temporary(files, *writing);
  } else if (auto* image = std::get_if<ImageStreamWriting>(&mode)) {
    discard_image_stream(*image);
  }
  mode = std::monostate{};
}

// Gives a written stream's file the owner and group of the file it replaces, as a package
// manager does, so that the product's user can still write it after a run as root. The host
// lets only root change a file's owner: refused (EPERM), the file stays the runner's, as a file
// that one user writes over another's has always been. True unless the host failed otherwise.
bool give_owner(HostFiles& files, const HostStreamWriting& writing) {
  if (!writing.change_owner) return true;
  if (files.set_owner(writing.handle, writing.final_owner, writing.final_group) == 0) return true;
  return errno == EPERM;
}

// Puts a written stream's temporary file in place of the named file, the directory not yet
// made to last; true on success.
bool put_in_place(HostFiles& files, HostStreamWriting& writing) {
  if (writing.error || !writing.handle.is_open()) return false;
  if (files.sync(writing.handle) != 0) return false;
  if (writing.time.time && files.set_time(writing.handle, *writing.time.time) != 0) return false;
  if (!give_owner(files, writing)) return false;
  if (files.set_mode(writing.handle, writing.final_mode) != 0) return false;
  const FileHandle handle = writing.handle;
  writing.handle = FileHandle();
  if (files.close(handle) != 0) return false;
  if (rename_into_place(files, writing) != 0) return false;
  writing.temporary_path.clear();
  return true;
}

// Closes a stream's file as close_stream does, except that a written one's directory is left to
// the caller to make last; true on success. The stream is closed either way.
bool close_mode(DosDrives& drives, DosStream::Mode& mode) {
  HostFiles& files = drives.files();
  bool closed = true;
  if (auto* image = std::get_if<ImageStreamWriting>(&mode)) {
    closed = commit_image_stream(drives, *image);
  } else if (auto* writing = std::get_if<HostStreamWriting>(&mode)) {
    closed = put_in_place(files, *writing);
  } else if (auto* reading = std::get_if<StreamReading>(&mode)) {
    if (FileHandle* handle = std::get_if<FileHandle>(&reading->source);
        handle != nullptr && handle->is_open()) {
      closed = files.close(*handle) == 0;
      *handle = FileHandle();
    }
  }
  abandon_mode(files, mode);
  return closed;
}

// A stream that reads a file, as text or as binary, from its source.
StreamPointer reading_stream(DosDrives& drives,
                             std::variant<FileHandle, std::unique_ptr<VolumeFile>> source,
                             bool text) {
  StreamReading reading;
  reading.source = std::move(source);
  reading.text = text;
  return std::make_unique<DosStream>(drives, std::move(reading));
}

// Opens a file of a disk image for reading; null when the path names no file there.
StreamPointer open_image_for_reading(DosDrives& drives, std::string_view dos_path, bool text) {
  std::unique_ptr<VolumeFile> file = drives.paths().open_image_file(dos_path);
  if (!file) return nullptr;
  return reading_stream(drives, std::move(file), text);
}

// Opens an existing file for reading, as text or as binary; null when it cannot be opened.
StreamPointer open_for_reading(DosDrives& drives, std::string_view dos_path, bool text) {
  if (drives.paths().on_image(dos_path)) return open_image_for_reading(drives, dos_path, text);
  const FileHandle handle = open_existing(drives, dos_path, O_RDONLY);
  if (!handle.is_open()) return nullptr;
  return reading_stream(drives, handle, text);
}

// Opens a file for writing: a new temporary file beside the named one; null when it cannot be
// made. A plain file that it replaces hands on its permission bits, owner and group, never
// setuid, setgid or sticky: whoever could plant a file must not get a privileged one back. Any
// other entry under the name (a symbolic link, never followed, a FIFO, a device) is replaced as
// a new file would be made.
StreamPointer open_for_writing(DosDrives& drives, std::string_view dos_path) {
  WriteTarget target;
  if (!drives.paths().resolve_for_writing(dos_path, target)) return nullptr;
  if (target.writer != nullptr) return open_image_for_writing(drives, target);
  const DirectoryHandle held = target.directory_handle;
  HostFiles& files = drives.files();
  FileStatus old;
  const bool replacing = (held.is_open() ? files.entry_status_at(held, target.name, old)
                                         : files.entry_status(target.host_path, old)) == 0 &&
                         old.is_regular;
  // Until it is in place the new file is readable by its owner only.
  const unsigned creation_mode = replacing ? 0600 : NewFileMode;
  HostStreamWriting writing;
  if (held.is_open()) {
    writing.handle = create_temporary_at(drives, held, creation_mode, writing.temporary_name);
    if (writing.handle.is_open())
      writing.temporary_path = join_host(target.host_directory, writing.temporary_name);
  } else {
    writing.handle =
        create_temporary(drives, target.host_directory, creation_mode, writing.temporary_path);
  }
  if (!writing.handle.is_open()) return nullptr;
  writing.final_path = target.host_path;
  writing.directory = held;
  writing.final_name = target.name;
  FileStatus created;
  const bool known = files.handle_status(writing.handle, created) == 0;
  if (known && replacing) {
    writing.final_mode = old.mode & PermissionBits;
    writing.change_owner = old.owner != created.owner || old.group != created.group;
    writing.final_owner = old.owner;
    writing.final_group = old.group;
  } else if (known) {
    writing.final_mode = created.mode & PermissionBits;
  }
  auto stream = std::make_unique<DosStream>(drives, std::move(writing));
  if (!known) return nullptr;  // the stream's end removes the temporary file
  return stream;
}

}  // namespace

bool DosStream::at_end() const {
  const auto* reading = std::get_if<StreamReading>(&state);
  return reading != nullptr && reading->at_end;
}

bool DosStream::error() const {
  if (const auto* reading = std::get_if<StreamReading>(&state)) return reading->error;
  if (const auto* writing = std::get_if<HostStreamWriting>(&state)) return writing->error;
  if (const auto* image = std::get_if<ImageStreamWriting>(&state)) return image->error;
  return false;
}

void DosStream::abandon() {
  abandon_mode(owner->files(), state);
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
  auto* reading = std::get_if<StreamReading>(&stream.state);
  if (reading == nullptr || element_size == 0 || count == 0) return 0;
  if (count > std::numeric_limits<std::size_t>::max() / element_size) return 0;
  const std::size_t total = element_size * count;
  Byte* out = static_cast<Byte*>(buffer);
  HostFiles& files = stream.owner->files();
  const std::size_t done = reading->text ? read_text(files, *reading, out, total)
                                         : read_binary(files, *reading, out, total);
  return done / element_size;
}

int read_stream_byte(DosStream& stream) {
  auto* reading = std::get_if<StreamReading>(&stream.state);
  return reading == nullptr ? -1 : next_byte(stream.owner->files(), *reading);
}

bool stream_size(DosStream& stream, std::int64_t& size) {
  auto* reading = std::get_if<StreamReading>(&stream.state);
  if (reading == nullptr) return false;
  if (auto* image = std::get_if<std::unique_ptr<VolumeFile>>(&reading->source)) {
    size = (*image)->size();
    return true;
  }
  FileStatus status;
  if (stream.owner->files().handle_status(std::get<FileHandle>(reading->source), status) != 0)
    return false;
  size = status.size;
  return true;
}

bool seek_stream(DosStream& stream, std::int64_t offset) {
  auto* reading = std::get_if<StreamReading>(&stream.state);
  if (reading == nullptr || offset < 0) return false;
  const auto buffered = static_cast<std::int64_t>(reading->pending.size());
  if (!reading->text && offset >= reading->pending_offset &&
      offset <= reading->pending_offset + buffered) {
    // Inside what was read ahead: no host call.
    reading->pending_next = static_cast<std::size_t>(offset - reading->pending_offset);
    reading->at_end = false;
    return true;
  }
  if (seek_file(stream.owner->files(), *reading, offset) != offset) return false;
  reading->pending.clear();
  reading->pending_next = 0;
  reading->pending_offset = offset;
  reading->at_end = false;
  return true;
}

std::size_t write_stream(DosStream& stream, const void* buffer, std::size_t element_size,
                         std::size_t count) {
  if (element_size == 0 || count == 0) return 0;
  if (count > std::numeric_limits<std::size_t>::max() / element_size) return 0;
  const std::size_t total = element_size * count;
  if (auto* image = std::get_if<ImageStreamWriting>(&stream.state))
    return write_image_stream(*image, buffer, total) / element_size;
  auto* writing = std::get_if<HostStreamWriting>(&stream.state);
  if (writing == nullptr || !writing->handle.is_open()) return 0;
  // One host write: what it did not take is a short write that the caller must see, as when
  // the disk fills up; the file is then never put in place.
  const long put = stream.owner->files().write(writing->handle, buffer, total);
  const std::size_t done = put < 0 ? 0 : static_cast<std::size_t>(put);
  if (done < total) writing->error = true;
  return done / element_size;
}

void start_writing_out(DosStream& stream) {
  // On an image the data goes into free clusters now; a failure fails the stream's close.
  if (auto* image = std::get_if<ImageStreamWriting>(&stream.state)) complete_image_stream(*image);
  // Only a hint: a failure here is met again, and reported, by the flush.
  auto* writing = std::get_if<HostStreamWriting>(&stream.state);
  if (writing != nullptr && writing->handle.is_open() && !writing->error)
    stream.owner->files().start_writeback(writing->handle);
}

void set_stream_time(DosStream& stream, FileTime time) {
  if (auto* writing = std::get_if<HostStreamWriting>(&stream.state)) writing->time.time = time;
  if (auto* image = std::get_if<ImageStreamWriting>(&stream.state)) image->time.time = time;
}

void set_stream_stamp(DosStream& stream, FatStamp stamp) {
  if (auto* writing = std::get_if<HostStreamWriting>(&stream.state)) writing->time.stamp = stamp;
  if (auto* image = std::get_if<ImageStreamWriting>(&stream.state)) image->time.stamp = stamp;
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
  for (std::size_t at = 0; at < streams.size(); ++at) {
    StreamPointer& stream = streams[at];
    if (!stream) continue;
    if (!closed) {
      // Behind a failure nothing more is put in place.
      stream->abandon();
    } else if (auto* image = std::get_if<ImageStreamWriting>(&stream->state)) {
      // The files of one image that follow each other go in together, one set of flushes for
      // all of them.
      std::vector<ImageStreamWriting*> together = {image};
      std::size_t end = at + 1;
      for (; end < streams.size() && streams[end]; ++end) {
        auto* next = std::get_if<ImageStreamWriting>(&streams[end]->state);
        if (next == nullptr || next->writer != image->writer) break;
        together.push_back(next);
      }
      const std::size_t committed = commit_image_streams(*stream->owner, together);
      placed_count += committed;
      closed = committed == together.size();
      for (std::size_t n = at; n < end; ++n) streams[n].reset();
      at = end - 1;
      continue;
    } else {
      const auto* writing = std::get_if<HostStreamWriting>(&stream->state);
      const bool written = writing != nullptr;
      const WrittenDirectory directory = written ? written_directory(*writing) : WrittenDirectory{};
      if (written) files = &stream->owner->files();
      closed = close_mode(*stream->owner, stream->state);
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
  stream->abandon();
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
  if (drives.paths().on_image(dos_path)) {
    if (access != 0) return {};
    std::unique_ptr<VolumeFile> file = drives.paths().open_image_file(dos_path);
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
