#include "disk/archive_reader.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/archive_library.h"

namespace {

constexpr std::size_t ReadBlockBytes = 64 * 1024;

// The host file under libarchive's callbacks: read through the file seam, at a position this
// side keeps (the seam seeks to absolute offsets only).
struct HostSource {
  HostFiles& files;
  FileHandle handle;
  std::int64_t position = 0;
  std::int64_t length = 0;
  std::vector<unsigned char> block = std::vector<unsigned char>(ReadBlockBytes);
  int error = 0;  // the host's errno of a failed call
};

la_ssize_t read_callback(struct archive*, void* data, const void** buffer) {
  auto* source = static_cast<HostSource*>(data);
  if (source->files.seek(source->handle, source->position) != source->position) {
    source->error = errno;
    return -1;
  }
  const long count = source->files.read(source->handle, source->block.data(), ReadBlockBytes);
  if (count < 0) {
    source->error = errno;
    return -1;
  }
  source->position += count;
  *buffer = source->block.data();
  return count;
}

la_int64_t seek_callback(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* source = static_cast<HostSource*>(data);
  const std::int64_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? source->position
                                                 : source->length;
  const std::int64_t target = base + offset;
  if (target < 0) return ARCHIVE_FATAL;
  source->position = target;
  return target;
}

la_int64_t skip_callback(struct archive*, void* data, la_int64_t request) {
  auto* source = static_cast<HostSource*>(data);
  const std::int64_t skipped =
      std::max<std::int64_t>(0, std::min<std::int64_t>(request, source->length - source->position));
  source->position += skipped;
  return skipped;
}

// libarchive's reader with the host file open under it; both closed when it goes.
class OpenArchive {
 public:
  OpenArchive(HostFiles& files) : source{files, {}} {}
  ~OpenArchive() {
    if (reader != nullptr) libarchive().read_free(reader);
    if (source.handle.is_open()) source.files.close(source.handle);
  }
  OpenArchive(const OpenArchive&) = delete;
  OpenArchive& operator=(const OpenArchive&) = delete;

  // Opens the file and starts libarchive on it; 0, or -1 with the problem.
  int open(const std::string& path, std::string& problem) {
    source.handle = source.files.open(path, O_RDONLY, 0);
    FileStatus status;
    if (!source.handle.is_open() || source.files.handle_status(source.handle, status) != 0) {
      problem = std::string("cannot be read (") + std::strerror(errno) + ")";
      return -1;
    }
    source.length = status.size;
    std::string unloaded;
    if (!load_libarchive(unloaded)) {
      problem = "cannot be read (" + unloaded + ")";
      return -1;
    }
    reader = libarchive().read_new();
    if (reader == nullptr) {
      problem = "cannot be read (no memory)";
      return -1;
    }
    libarchive().read_support_filter_all(reader);
    // The archive formats diskettes come in, and no others: with every format, a compressed
    // text would be taken for an mtree listing.
    libarchive().read_support_format_zip(reader);
    libarchive().read_support_format_7zip(reader);
    libarchive().read_support_format_tar(reader);
    libarchive().read_support_format_gnutar(reader);
    // A compressed file of one stream is read as the one member of an archive.
    libarchive().read_support_format_raw(reader);
    libarchive().read_set_callback_data(reader, &source);
    libarchive().read_set_read_callback(reader, read_callback);
    libarchive().read_set_seek_callback(reader, seek_callback);
    libarchive().read_set_skip_callback(reader, skip_callback);
    if (libarchive().read_open1(reader) != ARCHIVE_OK) return fail(problem);
    return 0;
  }

  // The problem after a failed call: the host's reason, or libarchive's.
  int fail(std::string& problem) {
    if (source.error != 0)
      problem = std::string("cannot be read (") + std::strerror(source.error) + ")";
    else {
      const char* said = libarchive().error_string(reader);
      problem = std::string("a damaged archive (") + (said != nullptr ? said : "unreadable") + ")";
    }
    return -1;
  }

  // The next member's header; 1, 0 at the end, -1 with the problem.
  int next(ArchiveEntry& entry, std::string& problem) {
    struct archive_entry* header = nullptr;
    const int result = libarchive().read_next_header(reader, &header);
    if (result == ARCHIVE_EOF) return 0;
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) return fail(problem);
    const char* name = libarchive().entry_pathname(header);
    entry.path = normal_path(name != nullptr ? name : "");
    entry.is_regular = libarchive().entry_filetype(header) == AE_IFREG;
    entry.size = libarchive().entry_size_is_set(header) ? libarchive().entry_size(header) : -1;
    entry.modified = {};
    if (libarchive().entry_mtime_is_set(header))
      entry.modified = {static_cast<std::int64_t>(libarchive().entry_mtime(header)),
                        static_cast<std::int64_t>(libarchive().entry_mtime_nsec(header))};
    return 1;
  }

  // Whether the file is one compressed stream rather than an archive of members.
  bool single_stream() const { return libarchive().format(reader) == ARCHIVE_FORMAT_RAW; }

  // Reads the member's bytes: into bytes while the count stays within budget, then only
  // counting; adds every byte to count. 0, or -1 with the problem.
  int read_data(std::vector<unsigned char>& bytes, std::uint64_t budget, std::uint64_t& count,
                std::string& problem) {
    std::vector<unsigned char> block(ReadBlockBytes);
    for (;;) {
      const la_ssize_t got = libarchive().read_data(reader, block.data(), block.size());
      if (got < 0) return fail(problem);
      if (got == 0) return 0;
      count += static_cast<std::uint64_t>(got);
      if (count <= budget)
        bytes.insert(bytes.end(), block.begin(), block.begin() + got);
      else
        std::vector<unsigned char>().swap(bytes);
    }
  }

 private:
  // A member's path without "./" or "/" in front, nor empty or "." components.
  static std::string normal_path(const std::string& name) {
    std::string result;
    std::size_t start = 0;
    while (start <= name.size()) {
      std::size_t end = name.find('/', start);
      if (end == std::string::npos) end = name.size();
      const std::string component = name.substr(start, end - start);
      if (!component.empty() && component != ".") {
        if (!result.empty()) result += '/';
        result += component;
      }
      start = end + 1;
    }
    return result;
  }

  HostSource source;
  struct archive* reader = nullptr;
};

}  // namespace

bool is_packed_file(const unsigned char* head, std::size_t size) {
  struct Magic {
    std::size_t at;
    const char* bytes;
    std::size_t length;
  };
  static constexpr Magic Magics[] = {
      {0, "\x1F\x8B", 2},  // gzip
      {0,
       "\xFD"
       "7zXZ\0",
       6},                           // xz
      {0, "BZh", 3},                 // bzip2
      {0, "\x28\xB5\x2F\xFD", 4},    // zstd
      {0, "PK\x03\x04", 4},          // zip
      {0, "PK\x05\x06", 4},          // zip without members
      {0, "7z\xBC\xAF\x27\x1C", 6},  // 7-Zip
      {257, "ustar", 5},             // tar (POSIX and GNU)
  };
  for (const Magic& magic : Magics)
    if (size >= magic.at + magic.length &&
        std::memcmp(head + magic.at, magic.bytes, magic.length) == 0)
      return true;
  return false;
}

int list_archive(HostFiles& files, const std::string& path, ArchiveListing& listing,
                 std::string& problem) {
  OpenArchive archive(files);
  if (archive.open(path, problem) != 0) return -1;
  listing = {};
  for (;;) {
    ArchiveEntry entry;
    const int result = archive.next(entry, problem);
    if (result < 0) return -1;
    if (result == 0) break;
    if (listing.entries.empty()) listing.single_stream = archive.single_stream();
    listing.entries.push_back(std::move(entry));
  }
  return 0;
}

int read_archive_members(HostFiles& files, const std::string& path, const std::vector<bool>& chosen,
                         std::uint64_t budget, std::vector<std::vector<unsigned char>>& bytes,
                         std::uint64_t& total, std::string& problem) {
  OpenArchive archive(files);
  if (archive.open(path, problem) != 0) return -1;
  bytes.assign(chosen.size(), {});
  total = 0;
  for (std::size_t index = 0; index < chosen.size(); ++index) {
    ArchiveEntry entry;
    const int result = archive.next(entry, problem);
    if (result < 0) return -1;
    if (result == 0) break;
    if (!chosen[index]) continue;
    // A member whose header gives its size counts by it once the budget is spent: its bytes
    // are not read at all.
    if (total > budget && entry.size >= 0) {
      total += static_cast<std::uint64_t>(entry.size);
      continue;
    }
    const std::uint64_t before = total;
    const std::uint64_t room = total <= budget ? budget - total : 0;
    std::uint64_t count = 0;
    if (archive.read_data(bytes[index], room, count, problem) != 0) return -1;
    total = before + count;
    if (total > budget) std::vector<unsigned char>().swap(bytes[index]);
  }
  return 0;
}
