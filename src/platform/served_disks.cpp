// The host's disks served over NBD, through libnbd: qemu-nbd started by socket activation on an
// image of an emulator's format, or a server named by its URI.

#include <fcntl.h>
#include <libnbd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/host_files.h"

namespace {

// Requests are kept this small: servers refuse larger ones (qemu-nbd takes 32 MiB at most).
constexpr std::size_t LargestRequest = std::size_t{4} << 20;

// The lowest descriptor the server's words are kept in: libnbd gives the server its socket as
// descriptor 3, and the words must not be put where the socket goes.
constexpr int WordsDescriptorFloor = 10;

// One disk open on a server.
struct OpenDisk {
  nbd_handle* nbd = nullptr;
  int server = 0;                        // the qemu-nbd this layer started for it, or 0
  std::uint64_t align = 1;               // every request starts and ends at a multiple of it
  std::size_t largest = LargestRequest;  // the most bytes one request takes
};

// The server's limits for the requests of a disk: the alignment it asks for (a VHDX image's
// sectors, say) and the largest request it takes.
void learn_limits(OpenDisk& disk) {
  const std::int64_t minimum = nbd_get_block_size(disk.nbd, LIBNBD_SIZE_MINIMUM);
  const std::int64_t maximum = nbd_get_block_size(disk.nbd, LIBNBD_SIZE_MAXIMUM);
  if (minimum > 1 && minimum <= (1 << 20)) disk.align = static_cast<std::uint64_t>(minimum);
  std::size_t largest = LargestRequest;
  if (maximum > 0 && static_cast<std::uint64_t>(maximum) < largest)
    largest = static_cast<std::size_t>(maximum);
  largest -= largest % disk.align;
  disk.largest = largest == 0 ? static_cast<std::size_t>(disk.align) : largest;
}

// Reads an aligned span in requests the server takes; false on the first failure.
bool aligned_reads(OpenDisk& disk, std::uint64_t offset, unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    const std::size_t part = std::min(size, disk.largest);
    if (nbd_pread(disk.nbd, bytes, part, offset, 0) != 0) return false;
    bytes += part;
    offset += part;
    size -= part;
  }
  return true;
}

// Writes an aligned span in requests the server takes; false on the first failure.
bool aligned_writes(OpenDisk& disk, std::uint64_t offset, const unsigned char* bytes,
                    std::size_t size) {
  while (size > 0) {
    const std::size_t part = std::min(size, disk.largest);
    if (nbd_pwrite(disk.nbd, bytes, part, offset, 0) != 0) return false;
    bytes += part;
    offset += part;
    size -= part;
  }
  return true;
}

// Whether a program is found on PATH as execvp would find it.
bool on_path(const std::string& program) {
  const char* given = std::getenv("PATH");
  const std::string path = given != nullptr ? given : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string directory = end > start ? path.substr(start, end - start) : ".";
    const std::string candidate = directory + "/" + program;
    struct stat status {};
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

// The path from the root: QEMU takes a name with a colon before any slash for a protocol.
std::string absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return path;
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data()) + "/" + path;
}

// A value in QEMU's option syntax, where a comma of the value is written twice.
std::string option_value(const std::string& text) {
  std::string value;
  for (char c : text) {
    value += c;
    if (c == ',') value += ',';
  }
  return value;
}

// Everything written into a descriptor so far, from its start.
std::string words_in(int descriptor) {
  std::string words;
  char buffer[4096];
  std::int64_t at = 0;
  for (;;) {
    const ssize_t count = ::pread(descriptor, buffer, sizeof buffer, at);
    if (count <= 0) break;
    words.append(buffer, static_cast<std::size_t>(count));
    at += count;
    if (words.size() > 65536) break;
  }
  return words;
}

// The text's lines joined into one, blank lines left out.
std::string one_line(const std::string& text) {
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    if (part.find_first_not_of(" \t\r") != std::string::npos)
      line += (line.empty() ? "" : " ") + part;
    start = end + 1;
  }
  return line;
}

// A failed call: -1, errno set.
int fail_with(int error) {
  errno = error;
  return -1;
}

// The errno that libnbd gives for its last failure, EIO when it gives none.
int nbd_errno() {
  const int error = nbd_get_errno();
  return error != 0 ? error : EIO;
}

}  // namespace

struct RealFiles::ServedDiskTable {
  std::map<int, OpenDisk> open;
  int next = 0;
  std::string failure;

  ServedDiskTable() = default;
  ServedDiskTable(const ServedDiskTable&) = delete;
  ServedDiskTable& operator=(const ServedDiskTable&) = delete;
  ~ServedDiskTable() {
    for (auto& [number, disk] : open) end(disk);
  }

  /// Disconnects; a server started for the disk is waited for.
  static void end(OpenDisk& disk) {
    if (disk.nbd == nullptr) return;
    nbd_shutdown(disk.nbd, 0);
    nbd_close(disk.nbd);
    disk.nbd = nullptr;
  }

  /// Gives a connected disk its handle.
  DiskHandle add(nbd_handle* nbd, int server) {
    const int number = next++;
    OpenDisk& disk = open[number];
    disk.nbd = nbd;
    disk.server = server;
    learn_limits(disk);
    return DiskHandle(number);
  }

  /// The open disk of a handle, or null (errno EBADF).
  OpenDisk* disk_of(DiskHandle disk) {
    const auto found = open.find(disk.number());
    if (found == open.end() || found->second.nbd == nullptr) {
      errno = EBADF;
      return nullptr;
    }
    return &found->second;
  }

  /// The connection of a handle, or null (errno EBADF).
  nbd_handle* of(DiskHandle disk) {
    OpenDisk* found = disk_of(disk);
    return found == nullptr ? nullptr : found->nbd;
  }

  /// Fails a call with libnbd's reason: -1, errno set.
  int failed() {
    failure = one_line(nbd_get_error() != nullptr ? nbd_get_error() : "");
    errno = nbd_errno();
    return -1;
  }

  /// A disk that is to be written must be writable and flushable on its server: a write that
  /// cannot be flushed cannot be made safe. False with errno EROFS when it is not.
  bool writable_enough(nbd_handle* nbd, bool writable) {
    if (!writable) return true;
    if (nbd_is_read_only(nbd) == 1) {
      failure = "the server serves the disk read only";
    } else if (nbd_can_flush(nbd) != 1) {
      failure = "the server cannot flush the disk, so that no write to it could be made safe";
    } else {
      return true;
    }
    errno = EROFS;
    return false;
  }
};

RealFiles::ServedDiskTable& RealFiles::served_disks() {
  if (!disks) disks = std::make_shared<ServedDiskTable>();
  return *disks;
}

DiskHandle RealFiles::serve_image(const std::string& path, const std::string& format,
                                  bool writable) {
  ServedDiskTable& table = served_disks();
  table.failure.clear();
  if (!on_path("qemu-nbd")) {
    table.failure = "qemu-nbd is not installed";
    errno = ENOENT;
    return DiskHandle();
  }
  for (const char* tool : {"setpriv", "setsid", "sh"})
    if (!on_path(tool)) {
      table.failure = std::string(tool) + " is not on PATH";
      errno = EIO;
      return DiskHandle();
    }
  // The server's words (and first its process id) go into a file in memory, never onto the
  // terminal that the program draws on.
  const int made = ::memfd_create("libgraft-qemu-nbd", 0);
  const int words = made < 0 ? -1 : ::fcntl(made, F_DUPFD, WordsDescriptorFloor);
  if (made >= 0) ::close(made);
  if (words < 0) {
    table.failure = "cannot keep the words of qemu-nbd";
    return DiskHandle();
  }
  // setpriv makes the server die with this process however it ends; setsid puts it in a session
  // of its own, so that the terminal's signals reach the program alone, which finishes or undoes
  // a change first; the shell stops it when this process ended before the parent-death signal
  // was set, says the server's process id, and gives it the file of words as its standard error.
  // The file is named through /dev/fd, as the shell takes descriptors of one digit only; it is
  // appended to, so that the process id stays at its start.
  const std::string words_file = "/dev/fd/" + std::to_string(words);
  const std::string script = "[ \"$PPID\" = \"$1\" ] || exit 125; echo $$ >>" + words_file +
                             "; shift; exec \"$@\" 2>>" + words_file;
  const std::string image = absolute_path(path);
  std::vector<std::string> arguments = {"setpriv",
                                        "--pdeathsig",
                                        "KILL",
                                        "--",
                                        "setsid",
                                        "sh",
                                        "-c",
                                        script,
                                        "libgraft-qemu-nbd",
                                        std::to_string(::getpid()),
                                        "qemu-nbd"};
  if (writable) {
    arguments.push_back("--format=" + format);
    arguments.push_back("--");
    arguments.push_back(image);
  } else {
    // Read only and without QEMU's lock: a diskette that an emulator holds is read as a raw
    // one would be.
    arguments.push_back("--read-only");
    arguments.push_back("--image-opts");
    arguments.push_back("driver=" + option_value(format) +
                        ",file.driver=file,file.locking=off,file.filename=" + option_value(image));
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  nbd_handle* nbd = nbd_create();
  if (nbd == nullptr) {
    ::close(words);
    table.failed();
    return DiskHandle();
  }
  const bool connected = nbd_connect_systemd_socket_activation(nbd, argv.data()) == 0;
  const int error = connected ? 0 : nbd_errno();
  const std::string library_words = connected ? "" : one_line(nbd_get_error());
  const std::string said = words_in(words);
  ::close(words);
  const std::size_t first_end = said.find('\n');
  const int server =
      first_end == std::string::npos ? 0 : std::atoi(said.substr(0, first_end).c_str());
  const std::string server_words =
      one_line(first_end == std::string::npos ? said : said.substr(first_end + 1));
  if (!connected) {
    nbd_close(nbd);
    table.failure = server_words.empty() ? library_words : server_words;
    // QEMU's own words for an image that another program holds locked.
    const bool locked =
        server_words.find("Failed to get \"write\" lock") != std::string::npos ||
        server_words.find("Failed to get shared \"write\" lock") != std::string::npos;
    errno = locked ? EAGAIN : (server_words.empty() ? error : EIO);
    return DiskHandle();
  }
  if (!table.writable_enough(nbd, writable)) {
    const int refusal = errno;
    OpenDisk disk;
    disk.nbd = nbd;
    ServedDiskTable::end(disk);
    errno = refusal;
    return DiskHandle();
  }
  return table.add(nbd, server);
}

DiskHandle RealFiles::connect_disk(const std::string& uri, bool writable) {
  ServedDiskTable& table = served_disks();
  table.failure.clear();
  nbd_handle* nbd = nbd_create();
  if (nbd == nullptr) {
    table.failed();
    return DiskHandle();
  }
  if (nbd_connect_uri(nbd, uri.c_str()) != 0) {
    table.failed();
    const int error = errno;
    nbd_close(nbd);
    errno = error;
    return DiskHandle();
  }
  if (!table.writable_enough(nbd, writable)) {
    const int refusal = errno;
    OpenDisk disk;
    disk.nbd = nbd;
    ServedDiskTable::end(disk);
    errno = refusal;
    return DiskHandle();
  }
  return table.add(nbd, 0);
}

std::int64_t RealFiles::disk_size(DiskHandle disk) {
  ServedDiskTable& table = served_disks();
  nbd_handle* nbd = table.of(disk);
  if (nbd == nullptr) return -1;
  const std::int64_t size = nbd_get_size(nbd);
  return size < 0 ? table.failed() : size;
}

int RealFiles::disk_read(DiskHandle disk, std::int64_t offset, void* buffer, std::size_t size) {
  ServedDiskTable& table = served_disks();
  OpenDisk* open = table.disk_of(disk);
  if (open == nullptr) return -1;
  if (offset < 0) return fail_with(EINVAL);
  auto* out = static_cast<unsigned char*>(buffer);
  const auto from = static_cast<std::uint64_t>(offset);
  const std::uint64_t align = open->align;
  if (from % align == 0 && size % align == 0)
    return aligned_reads(*open, from, out, size) ? 0 : table.failed();
  // A request the server would refuse as unaligned: the whole blocks around it are read.
  const std::uint64_t start = from - from % align;
  const std::uint64_t end = (from + size + align - 1) / align * align;
  std::vector<unsigned char> blocks(static_cast<std::size_t>(end - start));
  if (!aligned_reads(*open, start, blocks.data(), blocks.size())) return table.failed();
  std::copy_n(blocks.begin() + static_cast<std::ptrdiff_t>(from - start), size, out);
  return 0;
}

int RealFiles::disk_write(DiskHandle disk, std::int64_t offset, const void* buffer,
                          std::size_t size) {
  ServedDiskTable& table = served_disks();
  OpenDisk* open = table.disk_of(disk);
  if (open == nullptr) return -1;
  if (offset < 0) return fail_with(EINVAL);
  const auto* in = static_cast<const unsigned char*>(buffer);
  const auto from = static_cast<std::uint64_t>(offset);
  const std::uint64_t align = open->align;
  if (from % align == 0 && size % align == 0)
    return aligned_writes(*open, from, in, size) ? 0 : table.failed();
  // The whole blocks around the bytes, their other bytes as the disk holds them.
  const std::uint64_t start = from - from % align;
  const std::uint64_t end = (from + size + align - 1) / align * align;
  std::vector<unsigned char> blocks(static_cast<std::size_t>(end - start));
  const auto block = static_cast<std::size_t>(align);
  if (!aligned_reads(*open, start, blocks.data(), block) ||
      (end - start > align &&
       !aligned_reads(*open, end - align, blocks.data() + blocks.size() - block, block)))
    return table.failed();
  std::copy_n(in, size, blocks.begin() + static_cast<std::ptrdiff_t>(from - start));
  return aligned_writes(*open, start, blocks.data(), blocks.size()) ? 0 : table.failed();
}

int RealFiles::disk_flush(DiskHandle disk) {
  ServedDiskTable& table = served_disks();
  nbd_handle* nbd = table.of(disk);
  if (nbd == nullptr) return -1;
  return nbd_flush(nbd, 0) == 0 ? 0 : table.failed();
}

int RealFiles::close_disk(DiskHandle disk) {
  ServedDiskTable& table = served_disks();
  const auto found = table.open.find(disk.number());
  if (found == table.open.end()) {
    errno = EBADF;
    return -1;
  }
  ServedDiskTable::end(found->second);
  table.open.erase(found);
  return 0;
}

int RealFiles::disk_server(DiskHandle disk) {
  if (!disks) return 0;
  const auto found = disks->open.find(disk.number());
  return found == disks->open.end() ? 0 : found->second.server;
}

std::string RealFiles::disk_failure() const {
  return disks ? disks->failure : std::string();
}
