#pragma once
// The built program run on the installation fixture in a pane of a private tmux server, so that
// a test can hold it at a prompt, change what it works on meanwhile, send it keys or a signal,
// and look at what it shows. Its standard error goes to a file, its exit status to another, and
// a picture of each key wait to a screens log, so that a test knows when the program waits
// without looking into what the program is writing; the pane's shell stays after it ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "install_fixture.h"
#include "program_run.h"
#include "test_support.h"
#include "tmux_session.h"

namespace terminal_installation {

using tmux_session::eventually;
using tmux_session::shell_quoted;

// One run of the program in a terminal, with the fixture's drives.
struct PaneRun {
  tmux_session::Session session;
  std::string errors_path;
  std::string status_path;
  std::string screens_path;

  explicit PaneRun(const std::string& name) : session(name) {}
  ~PaneRun() { session.stop(); }
  PaneRun(const PaneRun&) = delete;
  PaneRun& operator=(const PaneRun&) = delete;

  /// Starts the program on the layout's drives in the first diskette's directory, its
  /// standard error, exit status and screens log kept in the folder.
  void start(const TempDir& folder, const install_fixture::Layout& layout) {
    errors_path = folder / "stderr";
    status_path = folder / "status";
    screens_path = folder / "screens";
    std::string program = "cd " + shell_quoted(layout.diskettes[0]) +
                          " && TERM=xterm-256color LC_ALL=C.UTF-8 " + shell_quoted(LIBGRAFT_BINARY);
    for (const std::string& argument : install_fixture::drive_arguments(layout))
      program += " " + shell_quoted(argument);
    program += " --screens " + shell_quoted(screens_path);
    program += " 2>" + shell_quoted(errors_path) + "; echo $? > " + shell_quoted(status_path) +
               "; exec cat";
    session.start(folder, "exec sh -c " + shell_quoted(program));
  }

  /// Sends keys as tmux names them ("F", "Enter").
  void keys(const std::string& names) { session.tmux("send-keys " + names); }

  /// Whether the pane shows the text now.
  bool shows(const std::string& text) { return session.shows(text); }

  /// Waits until the pane shows the text; false after ten seconds.
  bool comes_to(const std::string& text) {
    return eventually([&] { return shows(text); });
  }

  /// The exit status once the program has ended; -1 before.
  int status() const { return tmux_session::exit_status_in(status_path); }

  /// Waits for the program to end; its exit status, or -1 when it has not ended in ten seconds.
  int wait_end() {
    eventually([&] { return status() != -1; });
    return status();
  }

  /// What the program wrote on standard error.
  std::string errors() const { return read_file(errors_path); }

  /// The process id of the program (the one child of the pane's shell); 0 when none is seen.
  pid_t program_pid() const { return session.program_pid(); }

  /// The pictures of the key waits so far.
  std::vector<ScreenPicture> waits() const {
    ProgramRun logged;
    logged.pictures = parse_pictures(read_file(screens_path));
    return logged.waits();
  }

  /// Whether the program waits for a key now (or has waited) at a screen showing the text,
  /// after more than the given number of key waits.
  bool waited_at(const std::string& text, std::size_t after) const {
    const std::vector<ScreenPicture> pictures = waits();
    if (pictures.size() <= after) return false;
    for (const std::string& row : pictures.back().rows)
      if (row.find(text) != std::string::npos) return true;
    return false;
  }

  /// Sends keys and waits until the program waits for a key again at a screen showing the
  /// text; false after ten seconds.
  bool press_until(const std::string& names, const std::string& text) {
    const std::size_t before = waits().size();
    keys(names);
    return eventually([&] { return waited_at(text, before); });
  }

  /// Brings the program from its start to the insert prompt after the first diskette: F at
  /// the menu, Return on the Windows directory; false when a screen did not come.
  bool to_second_diskette_prompt() {
    if (!eventually([&] { return waited_at("LIBGRAFT INSTALLATION MENU", 0); })) return false;
    if (!press_until("F", "WINDOWS DIRECTORY FOR LIBGRAFT")) return false;
    return press_until("Enter", "INSERT ANOTHER DISKETTE");
  }
};

}  // namespace terminal_installation
