#include "disk/served_image.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"

namespace {

// The blocks that a served disk's small reads are kept in: the most kept (1 MiB), and the
// largest read that goes through them; larger reads (a file's clusters) go to the server.
constexpr std::size_t KeptBlockBytes = 4096;
constexpr std::size_t MostKeptBlocks = 256;
constexpr std::size_t LargestKeptRead = 4 * KeptBlockBytes;
// The most bytes of the data written lately that a disk held under the lock keeps (the files of
// a 2.88 MB diskette), and the smallest write kept: the sectors of directories and FATs are in
// the blocks.
constexpr std::size_t MostWrittenBytes = std::size_t{3} << 20;
constexpr std::size_t SmallestWrittenSpan = KeptBlockBytes;

// The note beside a qcow2 image that a run serves it for writing. A server killed with its run
// (kill -9, a power cut) may leave clusters allocated that nothing uses; the next run that finds
// the note has QEMU's own check give them back before it serves the image again.
constexpr char ServingNoteSuffix[] = ".libgraft-serving";

// The bytes of a file's start that say its format.
constexpr std::size_t HeadBytes = 512;

// A file name made of a URI stays well inside a host's limit of 255 bytes.
constexpr std::size_t LongestUriName = 160;

constexpr EmulatorFormat Qcow2 = {"qcow2", "a qcow2 image"};
constexpr EmulatorFormat Vmdk = {"vmdk", "a VMDK image"};
constexpr EmulatorFormat Vdi = {"vdi", "a VDI image"};
constexpr EmulatorFormat Vhdx = {"vhdx", "a VHDX image"};
constexpr EmulatorFormat DynamicVhd = {"vpc", "a dynamic VHD"};

// Where a VHD's footer (copied to the start of a dynamic one) keeps the disk's type, and the
// type of a dynamic disk.
constexpr std::size_t VhdDiskType = 60;
constexpr std::uint32_t VhdDynamic = 3;

// Where a VDI image keeps its signature.
constexpr std::size_t VdiSignatureAt = 64;

// Whether the head holds the bytes at an offset.
bool holds(const unsigned char* head, std::size_t got, std::size_t at, const char* bytes,
           std::size_t count) {
  return got >= at + count && std::memcmp(head + at, bytes, count) == 0;
}

// The first bytes of the file at a path; false when it cannot be opened or read.
bool read_head(HostFiles& files, const std::string& path, unsigned char* head, std::size_t& got) {
  const FileHandle handle = files.open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (!handle.is_open()) return false;
  got = 0;
  bool sound = true;
  while (got < HeadBytes) {
    const long count = files.read(handle, head + got, HeadBytes - got);
    if (count < 0) sound = false;
    if (count <= 0) break;
    got += static_cast<std::size_t>(count);
  }
  files.close(handle);
  return sound;
}

// Where the note of a served image lies: beside the file itself, so that a run that names it
// through a link finds the same note.
std::string serving_note_path(HostFiles& files, const std::string& path) {
  std::string real;
  if (files.canonical_path(path, real) != 0) real = path;
  return real + ServingNoteSuffix;
}

// Makes the note, to last (its directory flushed); false when it cannot be made so.
bool make_serving_note(HostFiles& files, const std::string& note) {
  const FileHandle handle = files.open(note, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!handle.is_open()) return false;
  files.close(handle);
  const std::size_t slash = note.rfind('/');
  const std::string directory_path = slash == std::string::npos ? "."
                                     : slash == 0               ? "/"
                                                                : note.substr(0, slash);
  const FileHandle directory = files.open(directory_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  const bool flushed = directory.is_open() && files.sync(directory) == 0;
  if (directory.is_open()) files.close(directory);
  return flushed;
}

// The reason the file layer gave for a disk that could not be reached: its own words, or the
// host's.
std::string reason(HostFiles& files, int error) {
  const std::string said = files.disk_failure();
  return said.empty() ? std::string(std::strerror(error)) : said;
}

}  // namespace

const EmulatorFormat* emulator_format(const unsigned char* head, std::size_t got) {
  // QCOW version 2 and 3 are qcow2; version 1 is QEMU's old format, which it no longer writes.
  if (holds(head, got, 0, "QFI\xFB", 4) && got >= 8 && big_endian_long(head + 4) >= 2)
    return &Qcow2;
  // A sparse extent, or the text descriptor that names the extents.
  if (holds(head, got, 0, "KDMV", 4) || holds(head, got, 0, "# Disk DescriptorFile", 21))
    return &Vmdk;
  if (holds(head, got, VdiSignatureAt, "\x7F\x10\xDA\xBE", 4)) return &Vdi;
  if (holds(head, got, 0, "vhdxfile", 8)) return &Vhdx;
  // A fixed VHD has its footer at the end alone; a dynamic one copies it to the start.
  if (holds(head, got, 0, "conectix", 8) && got >= VhdDiskType + 4 &&
      big_endian_long(head + VhdDiskType) == VhdDynamic)
    return &DynamicVhd;
  return nullptr;
}

bool is_nbd_uri(const std::string& path) {
  for (const char* scheme : {"nbd://", "nbds://", "nbd+unix://", "nbds+unix://"})
    if (path.rfind(scheme, 0) == 0) return true;
  return false;
}

std::string uri_file_name(const std::string& uri) {
  std::string name;
  for (char c : uri) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.') {
      name += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      name += escaped;
    }
  }
  // "." and ".." are no names of files.
  if (name.find_first_not_of('.') == std::string::npos) name = "%2E" + name.substr(1);
  if (name.size() <= LongestUriName) return name;
  // FNV-1a of the whole URI, so that two long URIs that begin alike get names of their own.
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : uri) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char tail[20];
  std::snprintf(tail, sizeof tail, "-%016llx", static_cast<unsigned long long>(hash));
  return name.substr(0, LongestUriName - 17) + tail;
}

ServedImage::ServedImage(HostFiles& files, DiskHandle opened, bool writable)
    : host_files(files), disk(opened), server(files.disk_server(opened)) {
  const std::int64_t size = host_files.disk_size(disk);
  length = size < 0 ? 0 : size;
  keeps_blocks = server != 0;
  kept_through_waits = keeps_blocks && writable;
}

ServedImage::~ServedImage() {
  release();
}

int ServedImage::read_at(std::int64_t offset, void* buffer, std::size_t size) {
  if (!disk.is_open() || offset < 0 || static_cast<std::int64_t>(size) > length - offset) return -1;
  if (!keeps_blocks || size == 0 || size > LargestKeptRead) {
    if (read_written(offset, static_cast<unsigned char*>(buffer), size)) return 0;
    if (host_files.disk_read(disk, offset, buffer, size) == 0) return 0;
    failed();
    return -1;
  }
  const auto block_bytes = static_cast<std::int64_t>(KeptBlockBytes);
  const std::int64_t first = offset / block_bytes;
  const std::int64_t last = (offset + static_cast<std::int64_t>(size) - 1) / block_bytes;
  auto* out = static_cast<unsigned char*>(buffer);
  ++reads;
  bool all_kept = true;
  for (std::int64_t number = first; number <= last && all_kept; ++number)
    all_kept = kept.count(number) != 0;
  if (!all_kept) {
    // The blocks around the read, asked for in one request.
    const std::int64_t start = first * block_bytes;
    const std::int64_t end = std::min(length, (last + 1) * block_bytes);
    std::vector<unsigned char> read(static_cast<std::size_t>(end - start));
    if (host_files.disk_read(disk, start, read.data(), read.size()) != 0) {
      failed();
      return -1;
    }
    for (std::int64_t number = first; number <= last; ++number) {
      const auto at = static_cast<std::size_t>((number - first) * block_bytes);
      keep(number, read.data() + at, std::min(KeptBlockBytes, read.size() - at));
    }
    std::copy_n(read.begin() + (offset - start), size, out);
    return 0;
  }
  for (std::int64_t number = first; number <= last; ++number) {
    KeptBlock& block = kept.find(number)->second;
    block.used = reads;
    const std::int64_t block_start = number * block_bytes;
    const std::int64_t from = std::max(offset, block_start);
    const std::int64_t to =
        std::min(offset + static_cast<std::int64_t>(size), block_start + block_bytes);
    std::copy(block.bytes.begin() + (from - block_start), block.bytes.begin() + (to - block_start),
              out + (from - offset));
  }
  return 0;
}

void ServedImage::keep(std::int64_t number, const unsigned char* bytes, std::size_t size) {
  if (kept.size() >= MostKeptBlocks && kept.count(number) == 0) {
    auto oldest = kept.begin();
    for (auto at = kept.begin(); at != kept.end(); ++at)
      if (at->second.used < oldest->second.used) oldest = at;
    kept.erase(oldest);
  }
  KeptBlock& block = kept[number];
  block.bytes.assign(bytes, bytes + size);
  block.used = reads;
}

int ServedImage::write_at(std::int64_t offset, const void* buffer, std::size_t size) {
  if (!disk.is_open() || offset < 0 || static_cast<std::int64_t>(size) > length - offset) return -1;
  if (host_files.disk_write(disk, offset, buffer, size) != 0) {
    failed();
    return -1;
  }
  if (kept_through_waits && size > 0)
    keep_written(offset, static_cast<const unsigned char*>(buffer), size);
  if (kept.empty() || size == 0) return 0;
  // The kept blocks the write covers hold what it wrote.
  const auto block_bytes = static_cast<std::int64_t>(KeptBlockBytes);
  const auto* in = static_cast<const unsigned char*>(buffer);
  const std::int64_t end = offset + static_cast<std::int64_t>(size);
  const auto update = [&](std::int64_t number, KeptBlock& block) {
    const std::int64_t block_start = number * block_bytes;
    const std::int64_t from = std::max(offset, block_start);
    const std::int64_t to =
        std::min(end, block_start + static_cast<std::int64_t>(block.bytes.size()));
    if (from < to)
      std::copy(in + (from - offset), in + (to - offset),
                block.bytes.begin() + (from - block_start));
  };
  const std::int64_t first = offset / block_bytes;
  const std::int64_t last = (end - 1) / block_bytes;
  if (static_cast<std::size_t>(last - first) < kept.size()) {
    for (std::int64_t number = first; number <= last; ++number) {
      const auto found = kept.find(number);
      if (found != kept.end()) update(number, found->second);
    }
  } else {
    for (auto& [number, block] : kept)
      if (number >= first && number <= last) update(number, block);
  }
  return 0;
}

void ServedImage::keep_written(std::int64_t offset, const unsigned char* bytes, std::size_t size) {
  const std::int64_t end = offset + static_cast<std::int64_t>(size);
  for (auto span = written.begin(); span != written.end();) {
    const std::int64_t span_end = span->offset + static_cast<std::int64_t>(span->bytes.size());
    if (span->offset < end && offset < span_end) {
      written_bytes -= span->bytes.size();
      span = written.erase(span);
    } else {
      ++span;
    }
  }
  if (size < SmallestWrittenSpan || size > MostWrittenBytes) return;
  written.push_back({offset, std::vector<unsigned char>(bytes, bytes + size)});
  written_bytes += size;
  while (written_bytes > MostWrittenBytes) {
    written_bytes -= written.front().bytes.size();
    written.pop_front();
  }
}

bool ServedImage::read_written(std::int64_t offset, unsigned char* out, std::size_t size) const {
  // The spans never overlap: they hold every byte asked for when their overlaps add up to it.
  const std::int64_t end = offset + static_cast<std::int64_t>(size);
  std::size_t covered = 0;
  for (const WrittenSpan& span : written) {
    const std::int64_t span_end = span.offset + static_cast<std::int64_t>(span.bytes.size());
    if (span.offset < end && offset < span_end)
      covered += static_cast<std::size_t>(std::min(end, span_end) - std::max(offset, span.offset));
  }
  if (covered != size) return false;
  for (const WrittenSpan& span : written) {
    const std::int64_t span_end = span.offset + static_cast<std::int64_t>(span.bytes.size());
    const std::int64_t from = std::max(offset, span.offset);
    const std::int64_t to = std::min(end, span_end);
    if (from < to)
      std::copy(span.bytes.begin() + (from - span.offset), span.bytes.begin() + (to - span.offset),
                out + (from - offset));
  }
  return true;
}

int ServedImage::flush() {
  if (!disk.is_open()) return -1;
  if (host_files.disk_flush(disk) == 0) return 0;
  failed();
  return -1;
}

void ServedImage::flush_ahead() {
  if (disk.is_open()) host_files.disk_flush_ahead(disk);
}

void ServedImage::forget() {
  if (!kept_through_waits) drop_kept();
}

void ServedImage::failed() {
  // A write sent earlier may have failed: the disk no longer holds what was kept of it.
  drop_kept();
  any_failure = true;
}

void ServedImage::release() {
  drop_kept();
  if (!disk.is_open()) return;
  const bool ended = host_files.close_disk(disk) == 0;
  disk = DiskHandle();
  // The server ended with every request answered: it left nothing for a check to give back.
  if (ended && !any_failure && !serving_note.empty()) host_files.remove(serving_note);
  serving_note.clear();
}

ServeResult serve_disk(HostFiles& files, const std::string& path, bool writable,
                       std::shared_ptr<ServedImage>& disk, std::string& message) {
  disk.reset();
  message.clear();
  DiskHandle opened;
  std::string note;
  if (is_nbd_uri(path)) {
    opened = files.connect_disk(path, writable);
    if (!opened.is_open()) {
      message = path + ": " + reason(files, errno);
      return ServeResult::Failed;
    }
  } else {
    unsigned char head[HeadBytes] = {};
    std::size_t got = 0;
    if (!read_head(files, path, head, got)) return ServeResult::NotServed;
    const EmulatorFormat* format = emulator_format(head, got);
    if (format == nullptr) return ServeResult::NotServed;
    // A qcow2 image is checked when a run that served it was killed, or when no note can be
    // kept beside it (every run then checks).
    bool note_left = false;
    if (writable && std::string_view(format->qemu_name) == "qcow2") {
      note = serving_note_path(files, path);
      FileStatus status;
      note_left = files.entry_status(note, status) == 0;
      const bool made = make_serving_note(files, note);
      if (note_left || !made) files.release_leaked_clusters(path);
      if (!made) note.clear();
    }
    opened = files.serve_image(path, format->qemu_name, writable);
    if (!opened.is_open()) {
      const int error = errno;
      // A note this run made for nothing; one that was there stays for whoever left it.
      if (!note.empty() && !note_left) files.remove(note);
      if (error == ENOENT) {
        message = path + " is " + format->what + ": install qemu-utils to use it";
        return ServeResult::ToolMissing;
      }
      if (error == EAGAIN) {
        message = path +
                  ": the image is in use by another program (an emulator, or another run of "
                  "libgraft); nothing was changed";
        return ServeResult::Locked;
      }
      message = path + ": cannot be opened through qemu-nbd: " + reason(files, error);
      return ServeResult::Failed;
    }
  }
  disk = std::make_shared<ServedImage>(files, opened, writable);
  disk->serving_note = note;
  if (disk->size() <= 0) {
    message = path + ": the served disk has no length";
    disk.reset();
    return ServeResult::Failed;
  }
  return ServeResult::Served;
}
