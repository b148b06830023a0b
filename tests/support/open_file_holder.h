#pragma once
// A process that holds a file open without taking any lock on it, as DOSBox or mtools hold a
// disk image: a sleep whose standard input is the file. Ending it closes the file.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "test_support.h"

// The holding process, ended when the object goes.
struct OpenFileHolder {
  pid_t pid = -1;

  explicit OpenFileHolder(const std::string& path) {
    pid = ::fork();
    if (pid == 0) {
      const int file = ::open(path.c_str(), O_RDONLY);
      if (file < 0 || ::dup2(file, 0) < 0) ::_exit(126);
      ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~OpenFileHolder() { release(); }
  OpenFileHolder(const OpenFileHolder&) = delete;
  OpenFileHolder& operator=(const OpenFileHolder&) = delete;

  /// Waits until the holder is sleep with the file open; false when it is not after ten
  /// seconds.
  bool wait_until_holding() const {
    const std::string process = "/proc/" + std::to_string(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read_file(process + "/comm") != "sleep\n" || !file_exists(process + "/fd/0")) {
      if (pid <= 0 || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  /// Ends the holder, and with it its hold on the file.
  void release() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};
