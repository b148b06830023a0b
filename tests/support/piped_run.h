#pragma once
// The built program run with pipes for its standard input, output and error, so that a test
// can read what it has printed so far and answer a line at a time, as a user at a serial
// console, in an editor's shell or behind a screen reader does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "program_run.h"

// One run of a program through pipes. What it prints is gathered as it comes; a test waits for
// the next prompt line, answers, and at the end takes the exit status. A run still going when
// the object goes is killed.
struct PipedRun {
  pid_t child = -1;
  int to_program = -1;
  int from_program = -1;
  int errors_from_program = -1;
  std::string output;     // standard output so far
  std::string errors;     // standard error so far
  std::size_t taken = 0;  // how much of the output next_wait has given

  /// Starts the program (argv_text[0] is its path) in the working directory.
  PipedRun(const std::string& working_directory, std::vector<std::string> argv_text) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    std::vector<char*> argv;
    for (std::string& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    child = ::fork();
    if (child == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (::chdir(working_directory.c_str()) != 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    to_program = in[1];
    from_program = out[0];
    errors_from_program = err[0];
    // The program may end before it reads everything it was sent.
    ::signal(SIGPIPE, SIG_IGN);
  }
  ~PipedRun() {
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    for (int descriptor : {to_program, from_program, errors_from_program})
      if (descriptor >= 0) ::close(descriptor);
  }
  PipedRun(const PipedRun&) = delete;
  PipedRun& operator=(const PipedRun&) = delete;

  /// Sends bytes to the program's standard input.
  void send(const std::string& bytes) {
    if (to_program < 0) return;
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t sent = ::write(to_program, bytes.data() + at, bytes.size() - at);
      if (sent <= 0) return;  // the program has gone
      at += static_cast<std::size_t>(sent);
    }
  }
  /// Ends the program's standard input.
  void close_input() {
    if (to_program >= 0) ::close(to_program);
    to_program = -1;
  }

  /// Reads what the program prints for up to the given milliseconds; false when both its
  /// outputs have ended.
  bool gather(int milliseconds) {
    pollfd ready[2] = {{from_program, POLLIN, 0}, {errors_from_program, POLLIN, 0}};
    if (from_program < 0 && errors_from_program < 0) return false;
    if (::poll(ready, 2, milliseconds) <= 0) return true;
    for (int i = 0; i < 2; ++i) {
      if (ready[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(ready[i].fd, buffer, sizeof buffer);
      int& descriptor = i == 0 ? from_program : errors_from_program;
      if (got <= 0) {
        ::close(descriptor);
        descriptor = -1;
        continue;
      }
      (i == 0 ? output : errors).append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  /// The output from where the last call left off up to and including the next whole prompt
  /// line ("key> " or "path> TEXT", a BEL before it or not); what came when the program ended
  /// or ten seconds went by without one.
  std::string next_wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::size_t line = taken;
      while (line < output.size()) {
        const std::size_t end = output.find('\n', line);
        if (end == std::string::npos) break;
        std::string_view text(output.data() + line, end - line);
        if (!text.empty() && text.front() == '\a') text.remove_prefix(1);
        if (text.starts_with("key> ") || text.starts_with("path> ")) {
          std::string chunk = output.substr(taken, end + 1 - taken);
          taken = end + 1;
          return chunk;
        }
        line = end + 1;
      }
      if (std::chrono::steady_clock::now() > deadline || !gather(50)) {
        std::string rest = output.substr(taken);
        taken = output.size();
        return rest;
      }
    }
  }

  /// Waits for the program to end, gathering the rest of its outputs; its exit status, or -1
  /// when it did not exit of itself within the seconds given (it is killed then).
  int wait(int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (gather(50) && std::chrono::steady_clock::now() < deadline) {
    }
    std::string stopped;
    const int code = wait_within(child, {5, 0}, stopped);
    child = -1;
    while (gather(0)) {
    }
    return stopped.empty() ? code : -1;
  }
};
