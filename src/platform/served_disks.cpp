// The host's disks served over NBD, through libnbd: qemu-nbd started by socket activation on an
// image of an emulator's format, or a server named by its URI.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "platform/host_files.h"
#include "platform/nbd_library.h"

namespace {

// Requests are kept this small: servers refuse larger ones (qemu-nbd takes 32 MiB at most).
constexpr std::size_t LargestRequest = std::size_t{4} << 20;

// The lowest descriptor that what the server is given (its words' file, its socket, /dev/null)
// is kept at until it is given: none may lie where descriptors 0 to 3 of the server go.
constexpr int WordsDescriptorFloor = 10;

// A request whose answer is waited for, with nothing to call when it comes (libnbd's own
// NBD_NULL_COMPLETION is a C compound literal).
constexpr nbd_completion_callback NoCompletion = {nullptr, nullptr, nullptr};

// The most bytes of writes sent and not yet answered, for one disk: enough to keep the server
// busy while the program goes on, little enough to stay a small part of the program's memory.
constexpr std::size_t WritesInFlightBytes = std::size_t{1} << 20;

struct OpenDisk;

// A write sent to the server and not yet answered; its bytes are kept until the answer comes.
struct InFlightWrite {
  OpenDisk* disk = nullptr;
  std::uint64_t offset = 0;
  std::vector<unsigned char> bytes;
};

// One disk open on a server.
struct OpenDisk {
  nbd_handle* nbd = nullptr;
  int server = 0;                        // the qemu-nbd this layer started for it, or 0
  std::uint64_t align = 1;               // every request starts and ends at a multiple of it
  std::size_t largest = LargestRequest;  // the most bytes one request takes
  // Writes are sent without waiting for their answers, which a flush, a read of the same bytes
  // or a write over them waits for: the server may answer requests in any order, and a flush
  // covers only the writes answered before it.
  std::list<InFlightWrite> writes;
  std::size_t bytes_in_flight = 0;
  std::string lost;               // why an answered write failed; the next flush fails with it
  std::int64_t flush_ahead = -1;  // a flush sent ahead and not yet waited for, or -1
};

// The server's limits for the requests of a disk: the alignment it asks for (a VHDX image's
// sectors, say) and the largest request it takes.
void learn_limits(OpenDisk& disk) {
  const std::int64_t minimum = libnbd().get_block_size(disk.nbd, LIBNBD_SIZE_MINIMUM);
  const std::int64_t maximum = libnbd().get_block_size(disk.nbd, LIBNBD_SIZE_MAXIMUM);
  if (minimum > 1 && minimum <= (1 << 20)) disk.align = static_cast<std::uint64_t>(minimum);
  std::size_t largest = LargestRequest;
  if (maximum > 0 && static_cast<std::uint64_t>(maximum) < largest)
    largest = static_cast<std::size_t>(maximum);
  largest = std::min(largest, WritesInFlightBytes);
  largest -= largest % disk.align;
  disk.largest = largest == 0 ? static_cast<std::size_t>(disk.align) : largest;
}

// The server's answer to a write: the write is forgotten, a failure kept for the next flush.
int write_answered(void* user_data, int* error) {
  auto* write = static_cast<InFlightWrite*>(user_data);
  OpenDisk& disk = *write->disk;
  if (*error != 0 && disk.lost.empty())
    disk.lost = std::string("a write was refused: ") + std::strerror(*error);
  disk.bytes_in_flight -= write->bytes.size();
  disk.writes.remove_if([write](const InFlightWrite& sent) { return &sent == write; });
  return 1;
}

// Whether a write in flight touches the bytes from start to end.
bool in_flight_over(const OpenDisk& disk, std::uint64_t start, std::uint64_t end) {
  for (const InFlightWrite& write : disk.writes)
    if (write.offset < end && start < write.offset + write.bytes.size()) return true;
  return false;
}

// How long a wait for the server polls before it sleeps: an answer that comes within it is taken
// at once, where a process that went to sleep wakes tens of microseconds after the answer came,
// which many small requests add up to more than the server's own work.
constexpr auto PollBeforeSleep = std::chrono::microseconds(500);

// Makes progress on the connection until the condition holds: polling without sleeping for a
// short while, then sleeping until the server answers; false when the connection failed.
template <typename Condition>
bool progress_until(nbd_handle* nbd, Condition holds) {
  const auto sleep_from = std::chrono::steady_clock::now() + PollBeforeSleep;
  while (!holds()) {
    const bool polling = std::chrono::steady_clock::now() < sleep_from;
    if (libnbd().poll(nbd, polling ? 0 : -1) == -1) return false;
  }
  return true;
}

// Waits for the answer to one request; false when it failed or the connection did.
bool answered(nbd_handle* nbd, std::int64_t cookie) {
  if (cookie == -1) return false;
  int state = 0;
  const auto cookie_done = [&] {
    state = libnbd().aio_command_completed(nbd, static_cast<std::uint64_t>(cookie));
    return state != 0;
  };
  return progress_until(nbd, cookie_done) && state == 1;
}

// Waits for answers until the condition holds (or the connection fails, which loses every
// write still in flight); false when the connection failed.
template <typename Condition>
bool await_answers(OpenDisk& disk, Condition holds) {
  if (progress_until(disk.nbd, [&] { return disk.writes.empty() || holds(); })) return true;
  if (disk.lost.empty()) {
    const char* said = libnbd().get_error();
    disk.lost = said != nullptr && *said != '\0' ? said : "the connection to the server failed";
  }
  disk.writes.clear();
  disk.bytes_in_flight = 0;
  return false;
}

// Reads an aligned span in requests the server takes, once the writes over it are answered;
// false on the first failure.
bool aligned_reads(OpenDisk& disk, std::uint64_t offset, unsigned char* bytes, std::size_t size) {
  if (!await_answers(disk, [&] { return !in_flight_over(disk, offset, offset + size); }) ||
      !disk.lost.empty())
    return false;
  while (size > 0) {
    const std::size_t part = std::min(size, disk.largest);
    if (!answered(disk.nbd, libnbd().aio_pread(disk.nbd, bytes, part, offset, NoCompletion, 0)))
      return false;
    bytes += part;
    offset += part;
    size -= part;
  }
  return true;
}

// Sends the writes of an aligned span in requests the server takes, each once the writes in
// flight over it are answered and there is room among those in flight; false on the first
// failure, or when a write sent earlier has failed.
bool aligned_writes(OpenDisk& disk, std::uint64_t offset, const unsigned char* bytes,
                    std::size_t size) {
  while (size > 0) {
    const std::size_t part = std::min(size, disk.largest);
    const bool room = await_answers(disk, [&] {
      return !in_flight_over(disk, offset, offset + part) &&
             disk.bytes_in_flight + part <= WritesInFlightBytes;
    });
    if (!room || !disk.lost.empty()) return false;
    InFlightWrite& write = disk.writes.emplace_back();
    write.disk = &disk;
    write.offset = offset;
    write.bytes.assign(bytes, bytes + part);
    disk.bytes_in_flight += part;
    const nbd_completion_callback answered = {write_answered, &write, nullptr};
    if (libnbd().aio_pwrite(disk.nbd, write.bytes.data(), part, offset, answered, 0) == -1) {
      disk.bytes_in_flight -= part;
      disk.writes.pop_back();
      return false;
    }
    bytes += part;
    offset += part;
    size -= part;
  }
  return true;
}

// Waits for every write in flight; false when one of them, or an earlier one, failed.
bool writes_answered(OpenDisk& disk) {
  return await_answers(disk, [] { return false; }) && disk.lost.empty();
}

// Where execvp would find a program on PATH; empty when it is on none of it.
std::string found_on_path(const std::string& program) {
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
      return candidate;
    start = end + 1;
  }
  return std::string();
}

bool on_path(const std::string& program) {
  return !found_on_path(program).empty();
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

// Stops a server this process started, and waits for it to end.
void end_server(pid_t server) {
  if (server <= 0) return;
  ::kill(server, SIGTERM);
  while (::waitpid(server, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// A failed call: -1, errno set.
int fail_with(int error) {
  errno = error;
  return -1;
}

// The errno that libnbd gives for its last failure, EIO when it gives none.
int nbd_errno() {
  const int error = libnbd().get_errno();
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

  /// Disconnects; a server started for the disk is stopped and waited for (it has answered
  /// every request by then, and closes the image as it ends).
  static void end(OpenDisk& disk) {
    if (disk.nbd == nullptr) return;
    writes_answered(disk);
    libnbd().shutdown(disk.nbd, 0);
    libnbd().close(disk.nbd);
    disk.nbd = nullptr;
    end_server(disk.server);
    disk.server = 0;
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
    failure = one_line(libnbd().get_error() != nullptr ? libnbd().get_error() : "");
    errno = nbd_errno();
    return -1;
  }

  /// Fails a call of a disk: because a write sent earlier failed, or with libnbd's reason.
  int failed_on(OpenDisk& disk) { return disk.lost.empty() ? failed() : lost(disk); }

  /// Fails a call because a write sent earlier failed: -1, errno EIO, the reason kept for
  /// disk_failure. Every read and write fails so until a flush has said it (reported), as the
  /// disk no longer holds what the program believes.
  int lost(OpenDisk& disk, bool reported = false) {
    failure = disk.lost.empty() ? "the connection to the server failed" : one_line(disk.lost);
    if (reported) disk.lost.clear();
    errno = EIO;
    return -1;
  }

  /// A disk that is to be written must be writable and flushable on its server: a write that
  /// cannot be flushed cannot be made safe. False with errno EROFS when it is not.
  bool writable_enough(nbd_handle* nbd, bool writable) {
    if (!writable) return true;
    if (libnbd().is_read_only(nbd) == 1) {
      failure = "the server serves the disk read only";
    } else if (libnbd().can_flush(nbd) != 1) {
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

namespace {

// How one start of qemu-nbd went: the connection (null when it failed), the server's process
// id, its words, and the library's words and errno when it failed.
struct ServerStart {
  nbd_handle* nbd = nullptr;
  int server = 0;
  std::string server_words;
  std::string library_words;
  int error = 0;
  bool library_missing = false;  // libnbd could not be loaded
};

// A descriptor moved to WordsDescriptorFloor or above, closed on exec; -1 when it cannot be.
int moved_up(int descriptor) {
  if (descriptor < 0) return -1;
  const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, WordsDescriptorFloor);
  ::close(descriptor);
  return moved;
}

// A listening socket, and a connection to it already waiting in its queue, which the server
// accepts first. The socket's name lies in a directory that only this user can enter, and is
// gone again before the server starts: no other program can reach the server. 0, or the errno
// of the call that failed.
int listening_pair(int& listener, int& client) {
  listener = client = -1;
  const char* given = std::getenv("TMPDIR");
  std::string directory = given != nullptr && *given == '/' ? given : "/tmp";
  directory += "/libgraft-nbd-XXXXXX";
  sockaddr_un address{};
  // A TMPDIR too long for a socket's name, or one that cannot be written, gives way to /tmp.
  if (directory.size() + 8 > sizeof address.sun_path) directory = "/tmp/libgraft-nbd-XXXXXX";
  if (::mkdtemp(directory.data()) == nullptr) {
    directory = "/tmp/libgraft-nbd-XXXXXX";
    if (::mkdtemp(directory.data()) == nullptr) return errno;
  }
  const std::string name = directory + "/socket";
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  const auto* named = reinterpret_cast<const sockaddr*>(&address);
  listener = moved_up(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  client = moved_up(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const bool made = listener >= 0 && client >= 0 && ::bind(listener, named, sizeof address) == 0 &&
                    ::listen(listener, 1) == 0 && ::connect(client, named, sizeof address) == 0;
  const int error = made ? 0 : errno;
  ::unlink(name.c_str());
  ::rmdir(directory.c_str());
  if (made) return 0;
  if (listener >= 0) ::close(listener);
  if (client >= 0) ::close(client);
  listener = client = -1;
  return error;
}

// Writes a number's digits and a NUL from text onwards, async-signal-safe.
void put_number(char* text, long number) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  while (count > 0) *text++ = digits[--count];
  *text = '\0';
}

// Starts qemu-nbd on the image, handing it a listening socket as systemd's socket activation
// does, and connects to it, its input and output through io_uring when asked. The server is a
// child of this process, which loads libnbd while it starts.
ServerStart start_server(const std::string& qemu_nbd, const std::string& image,
                         const std::string& format, bool writable, bool io_uring) {
  ServerStart start;
  // The server's words go into a file in memory, never onto the terminal that the program
  // draws on.
  // A failure here is the host's, said in words: its errno must not pass for a missing tool
  // (ENOENT) or a locked image (EAGAIN).
  const int words = moved_up(::memfd_create("libgraft-qemu-nbd", MFD_CLOEXEC));
  int error = words < 0 ? errno : 0;
  const int none = error != 0 ? -1 : moved_up(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (error == 0 && none < 0) error = errno;
  int listener = -1;
  int client = -1;
  if (error == 0) error = listening_pair(listener, client);
  if (error != 0) {
    for (const int descriptor : {words, none})
      if (descriptor >= 0) ::close(descriptor);
    start.library_words = std::string("cannot make a socket for qemu-nbd: ") + std::strerror(error);
    start.error = EIO;
    return start;
  }
  std::vector<std::string> arguments = {"qemu-nbd"};
  // io_uring spares the server a thread's hand-over for every request and flush.
  if (io_uring) arguments.push_back("--aio=io_uring");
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
  // The environment of socket activation; the server's own process id is written in by the
  // child, which may call nothing that allocates.
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable)
    if (std::strncmp(*variable, "LISTEN_", 7) != 0) environment.emplace_back(*variable);
  environment.emplace_back("LISTEN_FDS=1");
  environment.emplace_back("LISTEN_PID=" + std::string(24, '\0'));
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  char* const listen_pid = envp[envp.size() - 2] + std::strlen("LISTEN_PID=");
  static const char cannot_run[] = "cannot run qemu-nbd\n";
  // The server starts with no signal held back, whatever this process holds back meanwhile (the
  // signals that end it, while a change is under way).
  sigset_t none_held;
  sigemptyset(&none_held);

  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    // The server dies with this process however it ends (SIGKILL: a SIGTERM that came while
    // qemu-nbd starts is forgotten by it, and the server would wait for good), and not at all
    // when this process ended before that was set; it goes into a session of its own, so that
    // the terminal's signals reach the program alone, which finishes or undoes a change first.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(125);
    ::setsid();
    ::sigprocmask(SIG_SETMASK, &none_held, nullptr);
    if (::dup2(none, 0) < 0 || ::dup2(none, 1) < 0 || ::dup2(words, 2) < 0 ||
        ::dup2(listener, 3) < 0)
      ::_exit(126);
    put_number(listen_pid, static_cast<long>(::getpid()));
    ::execve(qemu_nbd.c_str(), argv.data(), envp.data());
    if (::write(2, cannot_run, sizeof cannot_run - 1) < 0) ::_exit(127);
    ::_exit(127);
  }
  const int forked = errno;
  ::close(listener);
  ::close(none);
  if (child < 0) {
    ::close(client);
    ::close(words);
    start.library_words = std::string("cannot start qemu-nbd: ") + std::strerror(forked);
    start.error = EIO;
    return start;
  }
  start.server = child;

  std::string unloaded;
  bool connected = false;
  if (!load_libnbd(unloaded)) {
    start.library_words = unloaded;
    start.error = ENOENT;
    start.library_missing = true;
  } else {
    start.nbd = libnbd().create();
    // libnbd is given a copy of the connection: it owns that one once the call succeeds, and
    // this one is closed either way.
    const int given = start.nbd == nullptr ? -1 : ::fcntl(client, F_DUPFD_CLOEXEC, 0);
    connected = given >= 0 && libnbd().connect_socket(start.nbd, given) == 0;
    if (!connected) {
      start.error = nbd_errno();
      start.library_words = one_line(libnbd().get_error() != nullptr ? libnbd().get_error() : "");
      if (start.nbd != nullptr) libnbd().close(start.nbd);
      start.nbd = nullptr;
    }
  }
  ::close(client);
  if (!connected) {
    // A server that refused the image has said why and ended; one that still runs is stopped.
    end_server(child);
    start.server = 0;
  }
  start.server_words = one_line(words_in(words));
  ::close(words);
  return start;
}

// A qcow2 image whose server was killed while it wrote its tables (the run killed in the middle
// of a change) may hold clusters that nothing uses: QEMU's own check gives them back before the
// image is served for writing again. Every time, and not only when a record lies beside the
// image: a run killed while it wrote a file's data, before its record was made, leaves such
// clusters too. Harmless and quick (about 10 ms) when there are none; an image that another
// program holds is left to the server's start, which then says so.
void run_qemu_img_check(const std::string& image) {
  if (!on_path("qemu-img")) return;
  const pid_t child = ::fork();
  if (child < 0) return;
  if (child == 0) {
    const int none = ::open("/dev/null", O_RDWR);
    if (none >= 0) {
      ::dup2(none, 0);
      ::dup2(none, 1);
      ::dup2(none, 2);
    }
    ::execlp("qemu-img", "qemu-img", "check", "-q", "-r", "leaks", "-f", "qcow2", "--",
             image.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int ended = 0;
  while (::waitpid(child, &ended, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void RealFiles::release_leaked_clusters(const std::string& path) {
  run_qemu_img_check(absolute_path(path));
}

DiskHandle RealFiles::serve_image(const std::string& path, const std::string& format,
                                  bool writable) {
  ServedDiskTable& table = served_disks();
  table.failure.clear();
  const std::string qemu_nbd = found_on_path("qemu-nbd");
  if (qemu_nbd.empty()) {
    table.failure = "qemu-nbd is not installed";
    errno = ENOENT;
    return DiskHandle();
  }
  const std::string image = absolute_path(path);
  ServerStart start = start_server(qemu_nbd, image, format, writable, true);
  // A kernel (or a container) without io_uring: the server is started again without it.
  if (start.nbd == nullptr && start.server_words.find("io_uring") != std::string::npos)
    start = start_server(qemu_nbd, image, format, writable, false);
  if (start.nbd == nullptr) {
    const std::string& words = start.server_words;
    if (start.library_missing) {
      table.failure = start.library_words;
      errno = ENOENT;
      return DiskHandle();
    }
    table.failure = words.empty() ? start.library_words : words;
    // QEMU's own words for an image that another program holds locked.
    const bool locked = words.find("Failed to get \"write\" lock") != std::string::npos ||
                        words.find("Failed to get shared \"write\" lock") != std::string::npos;
    errno = locked ? EAGAIN : (words.empty() ? start.error : EIO);
    return DiskHandle();
  }
  if (!table.writable_enough(start.nbd, writable)) {
    const int refusal = errno;
    OpenDisk disk;
    disk.nbd = start.nbd;
    disk.server = start.server;
    ServedDiskTable::end(disk);
    errno = refusal;
    return DiskHandle();
  }
  return table.add(start.nbd, start.server);
}

DiskHandle RealFiles::connect_disk(const std::string& uri, bool writable) {
  ServedDiskTable& table = served_disks();
  table.failure.clear();
  if (!load_libnbd(table.failure)) {
    errno = ENOENT;
    return DiskHandle();
  }
  nbd_handle* nbd = libnbd().create();
  if (nbd == nullptr) {
    table.failed();
    return DiskHandle();
  }
  if (libnbd().connect_uri(nbd, uri.c_str()) != 0) {
    table.failed();
    const int error = errno;
    libnbd().close(nbd);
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
  const std::int64_t size = libnbd().get_size(nbd);
  return size < 0 ? table.failed() : size;
}

int RealFiles::disk_read(DiskHandle disk, std::int64_t offset, void* buffer, std::size_t size) {
  ServedDiskTable& table = served_disks();
  OpenDisk* open = table.disk_of(disk);
  if (open == nullptr) return -1;
  if (offset < 0) return fail_with(EINVAL);
  if (!open->lost.empty()) return table.lost(*open);
  auto* out = static_cast<unsigned char*>(buffer);
  const auto from = static_cast<std::uint64_t>(offset);
  const std::uint64_t align = open->align;
  if (from % align == 0 && size % align == 0)
    return aligned_reads(*open, from, out, size) ? 0 : table.failed_on(*open);
  // A request the server would refuse as unaligned: the whole blocks around it are read.
  const std::uint64_t start = from - from % align;
  const std::uint64_t end = (from + size + align - 1) / align * align;
  std::vector<unsigned char> blocks(static_cast<std::size_t>(end - start));
  if (!aligned_reads(*open, start, blocks.data(), blocks.size())) return table.failed_on(*open);
  std::copy_n(blocks.begin() + static_cast<std::ptrdiff_t>(from - start), size, out);
  return 0;
}

int RealFiles::disk_write(DiskHandle disk, std::int64_t offset, const void* buffer,
                          std::size_t size) {
  ServedDiskTable& table = served_disks();
  OpenDisk* open = table.disk_of(disk);
  if (open == nullptr) return -1;
  if (offset < 0) return fail_with(EINVAL);
  if (!open->lost.empty()) return table.lost(*open);
  const auto* in = static_cast<const unsigned char*>(buffer);
  const auto from = static_cast<std::uint64_t>(offset);
  const std::uint64_t align = open->align;
  if (from % align == 0 && size % align == 0)
    return aligned_writes(*open, from, in, size) ? 0 : table.failed_on(*open);
  // The whole blocks around the bytes, their other bytes as the disk holds them.
  const std::uint64_t start = from - from % align;
  const std::uint64_t end = (from + size + align - 1) / align * align;
  std::vector<unsigned char> blocks(static_cast<std::size_t>(end - start));
  const auto block = static_cast<std::size_t>(align);
  if (!aligned_reads(*open, start, blocks.data(), block) ||
      (end - start > align &&
       !aligned_reads(*open, end - align, blocks.data() + blocks.size() - block, block)))
    return table.failed_on(*open);
  std::copy_n(in, size, blocks.begin() + static_cast<std::ptrdiff_t>(from - start));
  return aligned_writes(*open, start, blocks.data(), blocks.size()) ? 0 : table.failed_on(*open);
}

int RealFiles::disk_flush(DiskHandle disk) {
  ServedDiskTable& table = served_disks();
  OpenDisk* open = table.disk_of(disk);
  if (open == nullptr) return -1;
  // The flush covers the writes answered before it: every one is waited for first.
  if (!writes_answered(*open)) return table.lost(*open, true);
  if (open->flush_ahead != -1) {
    const std::int64_t ahead = open->flush_ahead;
    open->flush_ahead = -1;
    if (!answered(open->nbd, ahead)) return table.failed();
  }
  return answered(open->nbd, libnbd().aio_flush(open->nbd, NoCompletion, 0)) ? 0 : table.failed();
}

int RealFiles::disk_flush_ahead(DiskHandle disk) {
  ServedDiskTable& table = served_disks();
  OpenDisk* open = table.disk_of(disk);
  if (open == nullptr) return -1;
  // A flush covers the writes answered before it is sent; a failure is the next flush's to say.
  if (open->flush_ahead != -1 || !writes_answered(*open)) return 0;
  open->flush_ahead = libnbd().aio_flush(open->nbd, NoCompletion, 0);
  return open->flush_ahead == -1 ? table.failed() : 0;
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
