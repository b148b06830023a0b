#pragma once
// A private tmux server with one 80 x 25 window, for the tests that run the built program in a
// real terminal; and the small shell helpers those tests share.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "shell_text.h"
#include "test_support.h"

namespace tmux_session {

/// Runs a shell command and gives what it printed on standard output.
inline std::string command_output(const std::string& command) {
  return shell_text::captured(command).output;
}

using shell_text::shell_quoted;

/// Waits until the condition holds, checking often; false after ten seconds.
inline bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

/// Whether tmux can be run here.
inline bool installed() {
  return !command_output("command -v tmux").empty();
}

// One tmux server of its own, on a socket named after the test process, without a status line.
struct Session {
  std::string socket;

  explicit Session(const std::string& name) : socket(name + "-" + std::to_string(::getpid())) {}

  /// Runs tmux on this server with the arguments; what it printed.
  std::string tmux(const std::string& arguments) const {
    return command_output("tmux -L " + socket + " " + arguments + " 2>/dev/null");
  }

  /// Starts the server with one 80 x 25 window running the shell command, the configuration
  /// written into the folder.
  void start(const TempDir& folder, const std::string& command) const {
    write_file(folder / "tmux.conf", "set -g status off\n");
    tmux("-f " + shell_quoted(folder / "tmux.conf") + " new-session -d -x 80 -y 25 " +
         shell_quoted(command));
  }

  void stop() const { tmux("kill-server"); }

  /// The process id of the pane's shell, as text.
  std::string pane_pid() const { return tmux("display -p '#{pane_pid}'"); }

  /// The process id of the program that the pane's shell runs (its one child); 0 when none is
  /// seen.
  pid_t program_pid() const {
    const std::string pane = pane_pid();
    if (pane.empty()) return 0;
    const std::string shell = std::to_string(std::stol(pane));
    const std::string children = read_file("/proc/" + shell + "/task/" + shell + "/children");
    return children.empty() ? 0 : static_cast<pid_t>(std::stol(children));
  }

  /// Whether the pane shows the text now.
  bool shows(const std::string& text) const {
    return tmux("capture-pane -p").find(text) != std::string::npos;
  }
};

/// The exit status that the pane's shell wrote into the file (echo $? > FILE); -1 while there
/// is none, the program still running.
inline int exit_status_in(const std::string& path) {
  const std::string text = read_file(path);
  return text.empty() ? -1 : std::stoi(text);
}

}  // namespace tmux_session
