// The program on the host: the command line, the display, the drives, one run, the outcome.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "driver/entry.h"
#include "host/command_line.h"
#include "host/cp437.h"
#include "host/dos_drives.h"
#include "host/host_files.h"
#include "host/key_script.h"
#include "host/memory_display.h"
#include "host/screens_log.h"
#include "host/terminal_display.h"

namespace {

constexpr int UsageStatus = 2;

int usage_error(const std::string& message) {
  std::cerr << "libgraft: " << message << "\n";
  return UsageStatus;
}

// Every byte of an open descriptor up to its end; false on a read error (a directory, say). The
// stream library would throw from the middle of the read instead.
bool read_all(int descriptor, std::string& bytes) {
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count == 0) return true;
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

// The whole key script as bytes: from the file, or standard input for "-".
bool read_key_script(const std::string& name, std::string& script) {
  script.clear();
  if (name == "-") return read_all(STDIN_FILENO, script);
  const int descriptor = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool whole = read_all(descriptor, script);
  ::close(descriptor);
  return whole;
}

std::string working_directory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (buffer.size() > 1 << 20) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// Drive directories given relative to the working directory become absolute, so that the current
// drive is found by comparing like with like.
void make_drives_absolute(DriveMap& map, const std::string& cwd) {
  for (auto& stack : map.directories)
    for (auto& directory : stack)
      if (directory.empty() || directory[0] != '/') directory = cwd + "/" + directory;
}

// The outcome text as plain UTF-8 lines: CR separates the rows; a CR at the end ends the last.
std::string outcome_lines(const Byte* outcome) {
  std::string lines;
  bool open_line = false;
  for (const Byte* p = outcome; *p != 0; ++p) {
    if (*p == '\r') {
      lines.push_back('\n');
      open_line = false;
    } else {
      append_cp437_utf8(lines, *p);
      open_line = true;
    }
  }
  if (open_line) lines.push_back('\n');
  return lines;
}

// Runs the program once on the display; the exit status.
int run(Display& display, const ScreenCells& cells, ScreensLog& log, DosDrives& drives,
        TerminalDisplay* terminal) {
  ProgramState state(display, drives);
  state.free_block_estimate = estimate_free_blocks();
  int status = 0;
  std::string message;
  try {
    program_main(state);
  } catch (const ProgramEnd& end) {
    status = end.status;
    message = end.message;
    state.outcome = nullptr;
  }
  log.picture_at_exit(cells);
  if (terminal != nullptr) terminal->restore();
  if (!message.empty()) std::cerr << message << "\n";
  if (state.outcome != nullptr) {
    const std::string lines = outcome_lines(state.outcome);
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!parse_command_line(argc, argv, line, error)) return usage_error(error);
  if (line.help) {
    std::cout << usage_text();
    return 0;
  }
  if (line.version) {
    std::cout << "libgraft " LIBGRAFT_VERSION "\n";
    return 0;
  }
  std::vector<KeyCode> keys;
  if (line.has_keys) {
    std::string script;
    if (!read_key_script(line.keys_file, script))
      return usage_error("cannot read the key script '" + line.keys_file + "'");
    if (!parse_key_script(script, keys, error)) return usage_error(error);
  } else if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    return usage_error("needs a terminal on standard input and output (or --keys FILE)");
  }
  ScreensLog log;
  if (line.has_screens && !log.open(line.screens_file))
    return usage_error("cannot open the screens file '" + line.screens_file + "'");

  const std::string cwd = working_directory();
  make_drives_absolute(line.drives, cwd);
  RealFiles files;
  DosDrives drives(files, line.drives, cwd);
  try {
    if (line.has_keys) {
      MemoryDisplay display;
      display.keys.assign(keys.begin(), keys.end());
      if (line.has_screens) display.log = &log;
      return run(display, display.screen, log, drives, nullptr);
    }
    auto terminal = std::make_unique<TerminalDisplay>(line.has_screens ? &log : nullptr);
    return run(*terminal, terminal->cells(), log, drives, terminal.get());
  } catch (const ProgramEnd& end) {
    if (!end.message.empty()) std::cerr << end.message << "\n";
    return end.status;
  } catch (const std::exception& failure) {
    std::cerr << "libgraft: " << failure.what() << "\n";
    return 1;
  }
}
