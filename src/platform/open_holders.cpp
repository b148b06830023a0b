#include "platform/open_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// A file as /proc names it: the major and minor numbers of its device, and its inode.
struct FileId {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t node = 0;
};

// A handle that is closed when it goes.
class Handle {
 public:
  explicit Handle(int descriptor) : fd(descriptor) {}
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  int get() const { return fd; }
  /// Gives the handle away (to a directory stream, which closes it).
  int release() {
    const int taken = fd;
    fd = -1;
    return taken;
  }

 private:
  int fd;
};

// A directory stream that is closed when it goes.
class Listing {
 public:
  explicit Listing(DIR* stream) : dir(stream) {}
  ~Listing() {
    if (dir != nullptr) ::closedir(dir);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  DIR* get() const { return dir; }

 private:
  DIR* dir;
};

// The process id a name of /proc stands for, or 0 for a name that is none (self, sys, ...).
int pid_of(const char* name) {
  int pid = 0;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (*c - '0');
  }
  return pid;
}

// Whether one of the process's file descriptors leads to the file. Each is looked at without
// asking a network file system's server: the kernel's own copy of the inode number is enough.
bool holds_through_descriptor(int proc, const std::string& pid, const FileId& file) {
  Handle descriptors(
      ::openat(proc, (pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (descriptors.get() < 0) return false;
  DIR* stream = ::fdopendir(descriptors.get());
  if (stream == nullptr) return false;
  descriptors.release();
  const Listing listing(stream);
  while (const dirent* entry = ::readdir(stream)) {
    if (entry->d_name[0] == '.') continue;
    struct statx target {};
    if (::statx(::dirfd(stream), entry->d_name, AT_STATX_DONT_SYNC, STATX_INO, &target) != 0)
      continue;
    if (target.stx_ino == file.node && target.stx_dev_major == file.major &&
        target.stx_dev_minor == file.minor)
      return true;
  }
  return false;
}

// A hexadecimal or decimal number at the text's position, which is moved past it.
std::uint64_t number_at(const std::string& text, std::size_t& at, unsigned base) {
  std::uint64_t value = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else
      break;
    value = value * base + digit;
  }
  return value;
}

// Whether a line of a maps file maps the file: "start-end perms offset MAJ:MIN inode path".
bool maps_file(const std::string& text, std::size_t line, std::size_t end, const FileId& file) {
  std::size_t at = line;
  for (int field = 0; field < 3; ++field) {
    at = text.find(' ', at);
    if (at == std::string::npos || at >= end) return false;
    ++at;
  }
  const std::uint64_t major = number_at(text, at, 16);
  if (at >= end || text[at] != ':') return false;
  ++at;
  const std::uint64_t minor = number_at(text, at, 16);
  if (at >= end || text[at] != ' ') return false;
  ++at;
  const std::uint64_t node = number_at(text, at, 10);
  return node == file.node && major == file.major && minor == file.minor;
}

// Whether the process maps the file into its memory (a mapping outlives the descriptor it was
// made through). The text buffer is reused from process to process.
bool holds_through_mapping(int proc, const std::string& pid, const FileId& file,
                           std::string& text) {
  Handle maps(::openat(proc, (pid + "/maps").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (maps.get() < 0) return false;
  text.clear();
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(maps.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  std::size_t line = 0;
  while (line < text.size()) {
    std::size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    if (maps_file(text, line, end, file)) return true;
    line = end + 1;
  }
  return false;
}

// The process's name as /proc/PID/comm gives it, without the line end; false when the process
// is gone.
bool name_of(int proc, const std::string& pid, std::string& name) {
  Handle comm(::openat(proc, (pid + "/comm").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (comm.get() < 0) return false;
  char buffer[64];
  ssize_t count;
  do count = ::read(comm.get(), buffer, sizeof buffer);
  while (count < 0 && errno == EINTR);
  if (count < 0) return false;
  name.assign(buffer, static_cast<std::size_t>(count));
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return true;
}

}  // namespace

std::vector<FileHolder> processes_holding(std::uint64_t device, std::uint64_t node,
                                          const std::vector<int>& left_out) {
  std::vector<FileHolder> holders;
  const auto id = static_cast<dev_t>(device);
  const FileId file{::major(id), ::minor(id), node};
  Handle proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return holders;
  // A second handle for the listing: the stream owns it, the first one opens beneath /proc.
  const int listed = ::dup(proc.get());
  if (listed < 0) return holders;
  DIR* stream = ::fdopendir(listed);
  if (stream == nullptr) {
    ::close(listed);
    return holders;
  }
  const Listing listing(stream);
  const int self = ::getpid();
  std::string text;
  while (const dirent* entry = ::readdir(stream)) {
    const int pid = pid_of(entry->d_name);
    if (pid == 0 || pid == self) continue;
    if (std::find(left_out.begin(), left_out.end(), pid) != left_out.end()) continue;
    const std::string name = entry->d_name;
    if (!holds_through_descriptor(proc.get(), name, file) &&
        !holds_through_mapping(proc.get(), name, file, text))
      continue;
    FileHolder holder;
    holder.pid = pid;
    if (name_of(proc.get(), name, holder.name)) holders.push_back(std::move(holder));
  }
  std::sort(holders.begin(), holders.end(),
            [](const FileHolder& a, const FileHolder& b) { return a.pid < b.pid; });
  return holders;
}

std::string holder_phrase(const FileHolder& holder) {
  std::string name = holder.name;
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return name + " (process " + std::to_string(holder.pid) + ")";
}

std::string holders_phrase(const std::vector<FileHolder>& holders) {
  std::string phrase;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i > 0) phrase += i + 1 == holders.size() ? " and " : ", ";
    phrase += holder_phrase(holders[i]);
  }
  return phrase;
}

bool opened_by_no_one(const std::string& path) {
  // Not waited on should it be a FIFO; a device is no file a lease can be had on.
  const int handle = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (handle < 0) return false;
  struct stat status {};
  const bool regular = ::fstat(handle, &status) == 0 && S_ISREG(status.st_mode);
  const bool alone = regular && ::fcntl(handle, F_SETLEASE, F_WRLCK) == 0;
  if (alone) ::fcntl(handle, F_SETLEASE, F_UNLCK);
  ::close(handle);
  return alone;
}

OpenWatch::OpenWatch(const std::string& path) {
  notices = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notices < 0) return;
  if (::inotify_add_watch(notices, path.c_str(), IN_OPEN) < 0) {
    ::close(notices);
    notices = -1;
  }
}

OpenWatch::~OpenWatch() {
  if (notices >= 0) ::close(notices);
}

bool OpenWatch::opened_since() {
  if (notices < 0) return true;
  bool opened = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(notices, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // Nothing more to read; any failure but that one means the kernel cannot say.
      if (count < 0 && errno != EAGAIN) blind = true;
      return opened || blind;
    }
    for (ssize_t at = 0; at < count;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // An overflowed queue lost notices, and a removed watch sends no more: look every time.
      if ((event->mask & (IN_Q_OVERFLOW | IN_IGNORED)) != 0) blind = true;
      opened = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}
