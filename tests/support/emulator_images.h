#pragma once
// Disk images in the emulators' own formats for the tests: raw images (made with sfdisk,
// mkfs.fat and mcopy) converted with qemu-img, converted back to raw to be judged with mtools
// and fsck.fat, and checked with qemu-img check; NBD servers the tests start on a Unix socket
// themselves; and the qemu-nbd processes that a run may have left behind. Header only, without
// the test framework, so that the benchmarks share it. Never made or read with the program's
// own code.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell_text.h"

namespace emulator_images {

using shell_text::run_quietly;
using shell_text::shell_quoted;

// One of the emulators' formats, as qemu-img makes it.
struct Format {
  const char* name;     // as a test names it
  const char* qemu;     // qemu-img's name for it
  const char* options;  // qemu-img convert's options that make it
  const char* suffix;   // the file name's usual ending
};

inline constexpr Format Qcow2 = {"qcow2", "qcow2", "-O qcow2", ".qcow2"};
inline constexpr Format Vmdk = {"VMDK", "vmdk", "-O vmdk", ".vmdk"};
inline constexpr Format Vdi = {"VDI", "vdi", "-O vdi", ".vdi"};
inline constexpr Format Vhdx = {"VHDX", "vhdx", "-O vhdx", ".vhdx"};
// force_size keeps the disk's length as it is, instead of one rounded to a CHS geometry.
inline constexpr Format DynamicVhd = {"dynamic VHD", "vpc",
                                      "-O vpc -o subformat=dynamic,force_size=on", ".vhd"};

// The five formats that QEMU's block layer reads and writes for the program.
inline constexpr const Format* Formats[] = {&Qcow2, &Vmdk, &Vdi, &Vhdx, &DynamicVhd};

/// Converts a raw image into the format (qemu-img convert); true when it succeeded.
inline bool convert_from_raw(const std::string& raw, const std::string& image,
                             const Format& format) {
  return run_quietly("qemu-img convert -f raw " + std::string(format.options) + " " +
                     shell_quoted(raw) + " " + shell_quoted(image));
}

/// Converts an image of the format back to raw (qemu-img convert -O raw), so that mtools and
/// fsck.fat can judge it; true when it succeeded.
inline bool convert_to_raw(const std::string& image, const Format& format, const std::string& raw) {
  return run_quietly("qemu-img convert -f " + std::string(format.qemu) + " -O raw " +
                     shell_quoted(image) + " " + shell_quoted(raw));
}

// What qemu-img check said of an image.
struct Check {
  bool clean = false;      // no errors and no leaked clusters (or a format that has no check)
  bool checkable = false;  // the format has a check of its own
  std::string text;
};

/// qemu-img check of the image: exit status 0 is clean, 63 a format without a check.
inline Check check(const std::string& image, const Format& format) {
  Check result;
  FILE* pipe = ::popen(
      ("qemu-img check -f " + std::string(format.qemu) + " " + shell_quoted(image) + " 2>&1")
          .c_str(),
      "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.text.append(buffer, count);
  const int status = ::pclose(pipe);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.checkable = code != 63;
  result.clean = code == 0 || code == 63;
  return result;
}

/// The running (not yet reaped) qemu-nbd processes whose command line holds the text (a test's
/// own directory): those that serve its images.
inline std::vector<int> servers_naming(const std::string& text) {
  std::vector<int> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream stat_file(base + "/stat");
    std::string stat_line;
    std::getline(stat_file, stat_line);
    const std::size_t close = stat_line.rfind(')');
    if (close == std::string::npos || close + 2 >= stat_line.size() || stat_line[close + 2] == 'Z')
      continue;
    std::ifstream cmdline_file(base + "/cmdline");
    std::stringstream words;
    words << cmdline_file.rdbuf();
    std::string cmdline = words.str();
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    if (cmdline.rfind("qemu-nbd ", 0) == 0 && cmdline.find(text) != std::string::npos)
      found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

/// The qemu-nbd processes naming the text that are still there after a short wait (a server
/// ends a moment after the program that it served): those that outlived it.
inline std::vector<int> servers_left(const std::string& text) {
  std::vector<int> left = servers_naming(text);
  for (int tries = 0; tries < 100 && !left.empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = servers_naming(text);
  }
  return left;
}

// A child that holds an image as a running emulator does: qemu-io with the image open for
// writing, QEMU's lock taken. Ended when the object goes.
struct EmulatorHolding {
  pid_t pid = -1;
  std::string why;  // why it holds nothing, when it does not

  /// Starts qemu-io on the image and waits (up to twenty seconds) until it holds QEMU's lock
  /// against other writers; qemu-io's words go to the file of words.
  EmulatorHolding(const std::string& image, const Format& format, const std::string& words) {
    pid = ::fork();
    if (pid == 0) {
      const int none = ::open("/dev/null", O_RDONLY);
      const int out = ::open(words.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(none, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execlp("qemu-io", "qemu-io", "-f", format.qemu, "-c", "sleep 600000", image.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int tries = 0; tries < 1000; ++tries) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::ifstream said(words);
        std::stringstream text;
        text << said.rdbuf();
        why = "qemu-io ended with status " + std::to_string(status) + ": " + text.str();
        pid = -1;
        return;
      }
      if (holds_write_lock(image)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why = "qemu-io did not take the image's lock within 20 s";
    end();
  }
  ~EmulatorHolding() { end(); }
  EmulatorHolding(const EmulatorHolding&) = delete;
  EmulatorHolding& operator=(const EmulatorHolding&) = delete;

  /// Whether /proc/locks shows QEMU's lock against other writers on the file: an
  /// open-file-description lock on its byte 201. Asked of the kernel, not of qemu-img, whose own
  /// shared lock would keep qemu-io out while it looks.
  static bool holds_write_lock(const std::string& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return false;
    char key[64];
    std::snprintf(key, sizeof key, "%02x:%02x:%llu 201 201", ::major(status.st_dev),
                  ::minor(status.st_dev), static_cast<unsigned long long>(status.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
      if (line.find("OFDLCK") != std::string::npos && line.find(key) != std::string::npos)
        return true;
    return false;
  }

  /// Ends qemu-io and waits for it.
  void end() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// An NBD server that the test starts on a Unix socket in front of a raw image (qemu-nbd, or
// nbdkit's file plugin), serving one client at a time until the object goes.
struct SocketServer {
  pid_t pid = -1;
  std::string socket;

  /// Starts the server in the background and waits (up to ten seconds) for its socket.
  SocketServer(const std::string& command, const std::string& socket_path) : socket(socket_path) {
    pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", ("exec " + command + " 2>/dev/null").c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int tries = 0; tries < 1000 && ::access(socket.c_str(), F_OK) != 0; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~SocketServer() { end(); }
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  /// Whether the socket is there to connect to.
  bool ready() const { return pid > 0 && ::access(socket.c_str(), F_OK) == 0; }
  /// The URI that names the server's disk.
  std::string uri() const { return "nbd+unix:///?socket=" + socket; }
  /// Ends the server (SIGTERM, so that it flushes the image) and waits for it.
  void end() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  /// qemu-nbd on a raw image, persistent so that several runs may connect in turn.
  static std::string qemu_nbd(const std::string& raw, const std::string& socket_path,
                              bool read_only = false) {
    return "qemu-nbd --persistent --format=raw " + std::string(read_only ? "--read-only " : "") +
           "--socket=" + shell_quoted(socket_path) + " " + shell_quoted(raw);
  }
  /// nbdkit's file plugin on a raw image, in the foreground.
  static std::string nbdkit(const std::string& raw, const std::string& socket_path) {
    return "nbdkit --foreground --unix " + shell_quoted(socket_path) + " file " + shell_quoted(raw);
  }
};

}  // namespace emulator_images
