// Terminal output: the bytes that a full interactive installation of the largest case (127
// libraries of 512 symbols on 16 diskettes) writes to the terminal, in a pseudo-terminal of
// 80 x 25 with TERM=xterm-256color, against the same installation of one library of 1 symbol.
// A key is typed only while the program waits for one: blocked reading its terminal (seen in
// /proc/<pid>/syscall) with no output pending.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "install_fixture.h"

namespace fs = std::filesystem;
namespace fx = install_fixture;

namespace {

constexpr std::size_t LibraryBytes = 8 * 1024;
constexpr long BudgetBytes = 64 * 1024;

/// Whether the process is blocked waiting for input on its terminal.
bool waiting_for_key(pid_t child) {
  std::istringstream call(fx::get_file("/proc/" + std::to_string(child) + "/syscall"));
  std::string number, first;
  call >> number >> first;
  // read(0, ...), poll, select, pselect6, ppoll
  return (number == "0" && first == "0x0") || number == "7" || number == "23" || number == "270" ||
         number == "271";
}

// One interactive run: the bytes written to the terminal and how it ended.
struct TerminalRun {
  long bytes = 0;
  int status = -1;
  bool completed = false;
};

/// Runs the installation in a pseudo-terminal, typing the keys one per wait (then E at any
/// further wait), and counts what the program writes to the terminal.
TerminalRun run_in_terminal(const fx::Layout& layout, const std::string& keys) {
  std::vector<std::string> arguments = {bench::program_path()};
  for (const std::string& argument : fx::drive_arguments(layout)) arguments.push_back(argument);
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int terminal = -1;
  pid_t child = ::forkpty(&terminal, nullptr, nullptr, &size);
  if (child == 0) {
    if (::chdir(layout.diskettes[0].c_str()) != 0) ::_exit(121);
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(123);
  }
  TerminalRun run;
  std::string tail;  // the last output, to see the outcome
  std::size_t next_key = 0;
  int quiet_polls = 0;
  int extra_keys = 0;
  for (;;) {
    pollfd watch{terminal, POLLIN, 0};
    int ready = ::poll(&watch, 1, 5);
    if (ready > 0) {
      char buffer[65536];
      long count = ::read(terminal, buffer, sizeof buffer);
      if (count <= 0) break;  // the program has ended and closed the terminal
      run.bytes += count;
      tail.append(buffer, static_cast<std::size_t>(count));
      if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
      quiet_polls = 0;
      continue;
    }
    if (++quiet_polls < 2 || !waiting_for_key(child)) continue;
    if (next_key >= keys.size() && ++extra_keys > 20) {
      ::kill(child, SIGKILL);
      break;
    }
    char key = next_key < keys.size() ? keys[next_key++] : 'E';
    if (::write(terminal, &key, 1) != 1) break;
    quiet_polls = 0;
    // Let the key be taken before the next wait is looked for.
    for (int tries = 0; tries < 200 && waiting_for_key(child); ++tries) {
      pollfd output{terminal, POLLIN, 0};
      if (::poll(&output, 1, 1) > 0) break;
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  ::close(terminal);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.completed = tail.find("completed successfully") != std::string::npos;
  return run;
}

/// Lays out the plan in a fresh directory and runs it in the terminal.
TerminalRun measure(const fx::Plan& plan, const std::string& directory) {
  fx::Layout layout = fx::lay_out(plan, directory, 1000);
  TerminalRun run = run_in_terminal(
      layout, fx::installation_keys(plan.diskettes.size()).substr(0, 3 + plan.diskettes.size()));
  if (run.status != 0 || !run.completed) {
    std::fprintf(stderr, "the installation in the terminal did not complete (status %d)\n",
                 run.status);
    std::exit(1);
  }
  return run;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "libgraft-terminal-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string base = pattern;

  fx::Plan small;
  small.diskettes = {{{{1, "Optional Library #1", {1000}, LibraryBytes}}}};
  TerminalRun reference = measure(small, base + "/small");
  TerminalRun largest = measure(fx::largest_case(LibraryBytes), base + "/largest");
  fs::remove_all(base);

  long added = largest.bytes - reference.bytes;
  std::printf("terminal output of an interactive installation, 80 x 25, xterm-256color\n");
  std::printf("127 libraries of 512 symbols, 16 diskettes: %ld bytes\n", largest.bytes);
  std::printf("1 library of 1 symbol, 1 diskette:          %ld bytes\n", reference.bytes);
  std::printf("added by the 65,024 symbols:                %ld bytes\n", added);
  bench::print_row("terminal output, 127 x 512 symbols",
                   bench::with_unit(static_cast<double>(largest.bytes), "%.0f", "B"),
                   bench::with_unit(static_cast<double>(reference.bytes), "%.0f", "B"),
                   static_cast<double>(largest.bytes) / static_cast<double>(reference.bytes),
                   "< reference + 65536 B", added < BudgetBytes);
  return 0;
}
