#pragma once
// Files opened as DOS streams: binary and text reading, and writing by atomic replacement.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "disk/fat/fat_stamp.h"
#include "dos/dos_drives.h"

// The time a written file gets: a host time to the full precision the host keeps, and the FAT
// date and time words of a file copied from a FAT volume, which a file on a fixed-disk image
// gets as they are, in place of the time.
struct WrittenTime {
  std::optional<FileTime> time;
  std::optional<FatStamp> stamp;
};

// A stream that reads a file ("rb" or "rt") from a host handle or from a file of a disk image.
// Every text read, and binary reads smaller than the read-ahead, go through bytes read ahead.
struct StreamReading {
  std::variant<FileHandle, std::unique_ptr<VolumeFile>> source;
  bool text = false;
  bool at_end = false;  // a read found no more data
  bool error = false;   // a read failed
  // Bytes read from the file ahead of the reader; pending_offset is the file offset of
  // pending[0] (binary streams).
  std::vector<Byte> pending;
  std::size_t pending_next = 0;
  std::int64_t pending_offset = 0;
};

// A stream that writes a file of a directory drive ("wb"): the bytes go to a temporary file in
// the same directory, which replaces the named file only when the stream is closed
// successfully.
struct HostStreamWriting {
  FileHandle handle;           // the temporary file
  bool error = false;          // a write failed: the file is never put in place
  std::string temporary_path;  // emptied once the file is in place
  std::string final_path;
  // In a held library directory: its handle (the drives' own) and the two names in it, which
  // the creation, the rename and the removal go through; none elsewhere.
  DirectoryHandle directory;
  std::string temporary_name;
  std::string final_name;
  unsigned final_mode = 0;
  bool change_owner = false;  // the replaced file's owner and group differ from the runner's
  unsigned final_owner = 0;
  unsigned final_group = 0;
  WrittenTime time;
};

// A stream that writes a file of a fixed-disk image ("wb"): the file is pending in the image's
// writer until the stream is closed, and put in place by the writer's ordered commit.
struct ImageStreamWriting {
  FatWriter* writer = nullptr;
  int pending = -1;    // the file pending in the writer, -1 when none could be started
  bool error = false;  // a write failed, or none could be started: every write then fails
  WrittenTime time;
};

// An open file, in one of its modes: reading, writing on a directory drive, or writing on a
// fixed-disk image. Made by open_dos_stream and used through the stream functions below.
class DosStream {
 public:
  /// The modes a stream can be in; a closed stream is in none.
  using Mode = std::variant<std::monostate, StreamReading, HostStreamWriting, ImageStreamWriting>;

  /// A stream of the drives, in its mode.
  DosStream(DosDrives& drives, Mode mode) : owner(&drives), state(std::move(mode)) {}
  DosStream(const DosStream&) = delete;
  DosStream& operator=(const DosStream&) = delete;
  /// A stream that was never closed is closed; a written one is discarded, not committed.
  ~DosStream() { abandon(); }

  /// Whether a read found no more data.
  bool at_end() const;
  /// Whether a read or a write failed.
  bool error() const;

 private:
  /// Closes the file and, for a written one, forgets it: the named file is left as it was.
  void abandon();

  friend std::size_t read_stream(DosStream&, void*, std::size_t, std::size_t);
  friend int read_stream_byte(DosStream&);
  friend bool stream_size(DosStream&, std::int64_t&);
  friend bool seek_stream(DosStream&, std::int64_t);
  friend std::size_t write_stream(DosStream&, const void*, std::size_t, std::size_t);
  friend void start_writing_out(DosStream&);
  friend void set_stream_time(DosStream&, FileTime);
  friend void set_stream_stamp(DosStream&, FatStamp);
  friend bool close_streams(std::vector<std::unique_ptr<DosStream>>&, std::size_t*);
  friend void discard_stream(std::unique_ptr<DosStream>&);

  DosDrives* owner;
  Mode state;
};

using StreamPointer = std::unique_ptr<DosStream>;

/// Opens a DOS path with the mode "rb", "rt" or "wb"; null when it cannot be opened or created.
/// A "wb" open never touches the existing file; it creates the temporary file only.
StreamPointer open_dos_stream(DosDrives& drives, std::string_view dos_path, const char* mode);
/// Reads up to count elements of element_size bytes, as fread does; the number of whole
/// elements read (none from a written stream). Sets at_end when the file ran out and error on a
/// failed read.
std::size_t read_stream(DosStream& stream, void* buffer, std::size_t element_size,
                        std::size_t count);
/// The next byte, or -1 at the end of the file or on a failure (see at_end and error).
int read_stream_byte(DosStream& stream);
/// The length in bytes of the file a stream reads, as it is now; false when the host cannot
/// tell, and for a written stream.
bool stream_size(DosStream& stream, std::int64_t& size);
/// Positions a binary stream that reads at offset bytes from the start; false on failure.
bool seek_stream(DosStream& stream, std::int64_t offset);
/// Writes count elements of element_size bytes; the number of whole elements the file took.
std::size_t write_stream(DosStream& stream, const void* buffer, std::size_t element_size,
                         std::size_t count);
/// For a written stream whose last write is done: starts writing its data to the disk, so that
/// the flush when it is closed waits less. Changes nothing that can be seen.
void start_writing_out(DosStream& stream);
/// For a written stream: the modification time the file gets before it is put in place.
void set_stream_time(DosStream& stream, FileTime time);
/// For a written stream: the FAT date and time words the file gets as they are when it lies on
/// a fixed-disk image (a file on a host directory keeps the time of set_stream_time).
void set_stream_stamp(DosStream& stream, FatStamp stamp);
/// Closes the stream. A written one is flushed to disk, given its time and mode and renamed over
/// the named file; on any failure the temporary file is removed and the named file is left as it
/// was. True when everything succeeded.
bool close_stream(StreamPointer& stream);
/// Closes the streams in their order as close_stream does, each written one flushed to disk and
/// put in place before the next, the directories made to last once at the end. At the first
/// failure that stream and all behind it are discarded: the named files behind the failure are
/// left as they were, those before it stay in place. True when everything succeeded. Every
/// stream is closed and the list is left empty either way. When placed is given, it gets the
/// number of streams put in place: the first that many of the list.
bool close_streams(std::vector<StreamPointer>& streams, std::size_t* placed = nullptr);
/// Closes a written stream without putting it in place: the named file is left as it was.
void discard_stream(StreamPointer& stream);

// A plain handle on an existing DOS file: a handle of the host files on a directory drive, or a
// file of a disk image, never one taken for the other. It is closed by close_dos_handle, or when
// it goes.
class DosHandle {
 public:
  /// No handle: what a failed open gives.
  DosHandle() = default;
  /// A handle of the host files, which must outlive it.
  DosHandle(HostFiles& files, FileHandle handle);
  /// A file of a disk image.
  explicit DosHandle(std::unique_ptr<VolumeFile> file);
  DosHandle(DosHandle&& other) noexcept;
  DosHandle& operator=(DosHandle&& other) noexcept;
  ~DosHandle() { close(); }

  /// Whether a file is open through it.
  bool is_open() const { return !std::holds_alternative<std::monostate>(file); }
  /// The host handle; none for a file of a disk image or no file.
  FileHandle host() const;
  /// The file of a disk image; nullptr for a host handle or no file.
  VolumeFile* image_file() const;
  /// Closes the file: afterwards it is no handle.
  void close();

 private:
  // A handle of a layer of host files.
  struct HostHandle {
    HostFiles* files = nullptr;
    FileHandle handle;
  };
  std::variant<std::monostate, HostHandle, std::unique_ptr<VolumeFile>> file;
};

/// Opens a plain handle on an existing file: access 0 read only, 2 read and write (refused on a
/// disk image, as on a write-protected diskette). No handle when it cannot be opened.
DosHandle open_dos_handle(DosDrives& drives, std::string_view dos_path, int access);
/// The modification time of an open handle; false on failure or for no handle.
bool handle_time(DosDrives& drives, const DosHandle& handle, FileTime& time);
/// The FAT date and time words of an open handle on a file of a FAT image; false for a host
/// file, which has none.
bool handle_stamp(DosDrives& drives, const DosHandle& handle, FatStamp& stamp);
/// Closes a plain handle.
void close_dos_handle(DosDrives& drives, DosHandle& handle);

/// Whether a host file name has exactly the form of the temporary files that writes make,
/// ".libgraft-" process number "-" count ".tmp"; only such names are ever removed as stale.
bool is_temporary_name(std::string_view name);
