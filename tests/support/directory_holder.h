#pragma once
// A directory held with flock(1) as another run of the program holds it: a child shell takes an
// exclusive lock on it and sleeps; ending the child ends the lock.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "shell_text.h"

struct DirectoryHolder {
  pid_t pid = -1;

  explicit DirectoryHolder(const std::string& directory) : directory_(directory) {
    pid = ::fork();
    if (pid == 0) {
      // The shell becomes the sleep that holds the descriptor, so that ending it ends the lock.
      ::execlp("sh", "sh", "-c", "exec 9<\"$0\" && flock -x 9 && exec sleep 60", directory.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~DirectoryHolder() { release(); }
  DirectoryHolder(const DirectoryHolder&) = delete;
  DirectoryHolder& operator=(const DirectoryHolder&) = delete;

  /// Waits until flock -n finds the directory taken; false when it is not after ten seconds.
  bool wait_until_held() const {
    const std::string probe = "flock -n " + shell_text::shell_quoted(directory_) + " true";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::system(probe.c_str()) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  /// Ends the holder and with it the lock.
  void release() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

 private:
  std::string directory_;
};
