#pragma once
// A child process that holds a file open as another program would while the test runs: a
// `sleep 600 <FILE` started by the shell, or a child that maps the file into its memory and
// closes its descriptor. Ended when the object goes.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

// How the child holds the file.
enum class HoldBy {
  Reading,  // sleep 600 with the file as its standard input
  Mapping,  // a Mapping of the file, its descriptor closed; named "mapholder"
};

// One child that holds a file until the object goes.
struct HoldingProcess {
  pid_t pid = -1;

  /// Starts the child and waits until it holds the file; pid is -1 when it could not be
  /// started or did not get there within ten seconds.
  HoldingProcess(const std::string& file, HoldBy how) {
    if (how == HoldBy::Reading)
      start_reading(file);
    else
      start_mapping(file);
  }
  ~HoldingProcess() { end(); }
  HoldingProcess(const HoldingProcess&) = delete;
  HoldingProcess& operator=(const HoldingProcess&) = delete;

  /// Ends the child and waits for it.
  void end() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

 private:
  // The child's name in /proc, or "" when it has none (yet).
  static std::string name_of(pid_t child) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
  }

  void start_reading(const std::string& file) {
    pid = ::fork();
    if (pid == 0) {
      // The shell opens the file and becomes the sleep, so that the child's pid holds it.
      ::execlp("sh", "sh", "-c", "exec sleep 600 <\"$0\"", file.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid < 0) return;
    // The redirection is made before the exec: once the child is named sleep it holds the file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (name_of(pid) != "sleep") {
      if (std::chrono::steady_clock::now() >= deadline) return end();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void start_mapping(const std::string& file) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      const int fd = ::open(file.c_str(), O_RDONLY);
      if (fd < 0) ::_exit(1);
      void* mapped = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
      ::close(fd);
      if (mapped == MAP_FAILED) ::_exit(1);
      ::prctl(PR_SET_NAME, "mapholder", 0, 0, 0);
      const char byte = 'x';
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool held = pid > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!held) end();
  }
};
