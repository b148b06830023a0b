// The program on the host: the command line, the display, the drives, one run (or one index
// tool), the outcome and the report.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "base/exit_status.h"
#include "console/errors.h"
#include "dos/dos_drives.h"
#include "driver/command_line.h"
#include "driver/entry.h"
#include "driver/index_tools.h"
#include "driver/input_notes.h"
#include "driver/key_script.h"
#include "driver/unattended.h"
#include "platform/checked_output.h"
#include "platform/held_files.h"
#include "platform/host_files.h"
#include "platform/state_directory.h"
#include "platform/write_signals.h"
#include "run/run_report.h"
#include "screen/memory_display.h"
#include "screen/plain_display.h"
#include "screen/screens_log.h"
#include "screen/terminal/terminal_check.h"
#include "screen/terminal/terminal_display.h"

namespace {

// One line on standard error; there is nowhere left to report a failure of its own.
void tell(const std::string& line) {
  const std::string text = line + "\n";
  if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size()) return;
  std::fflush(stderr);
}

ExitStatus usage_error(const std::string& message) {
  tell("libgraft: " + message);
  tell("Try 'libgraft --help'.");
  return ExitStatus::Usage;
}

// Prints a text on standard output and closes it; Completed, or OutputFailed with a message.
ExitStatus print_and_close(CheckedOutput& output, const std::string& text) {
  output.write(text);
  if (output.close()) return ExitStatus::Completed;
  tell(output.failure_message());
  return ExitStatus::OutputFailed;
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

// The outputs of one run: standard output for the outcome, the screens file and the report
// when asked, and whether the run only holds its writes.
struct RunOutputs {
  CheckedOutput& standard_output;
  ScreensLog& screens;
  ReportFile& report;
  const CommandLine& line;
};

// What the run knows of the user's inputs from the start, for the lines that name an abort.
struct StartFacts {
  std::string start_reason;  // why the current drive is no diskette drive, or empty
};

constexpr char ProgramPrefix[] = "libgraft: ";

// The reason the report's outcome record gives: the line standard error gives, without the
// program's name; a break says so, as nothing else names it.
std::string report_reason(ExitStatus status, const std::string& message) {
  if (message.empty()) return status == ExitStatus::Break ? "break" : "";
  if (message.rfind(ProgramPrefix, 0) == 0) return message.substr(sizeof ProgramPrefix - 1);
  return message;
}

// "libgraft: note: 2 diskettes of drive A: were not inserted: DISK2.IMG, DISK3.IMG" for a run
// ended with E while its stack still held diskettes; empty otherwise.
std::string diskettes_left_note(const DriveStacks& stacks) {
  const int drive = stacks.current_drive();
  const std::vector<std::string> left = stacks.diskettes_left(drive);
  if (left.empty()) return {};
  std::string names;
  for (const std::string& path : left)
    names += (names.empty() ? "" : ", ") + path.substr(path.find_last_of('/') + 1);
  const std::string letter(1, static_cast<char>('A' + drive));
  return "libgraft: note: " + std::to_string(left.size()) +
         (left.size() == 1 ? " diskette of drive " : " diskettes of drive ") + letter + ": " +
         (left.size() == 1 ? "was" : "were") + " not inserted: " + names;
}

// Runs the program once on the display; the exit status. The outcome and the line that names
// an abort are printed once the terminal is given back; an output that failed on the way makes
// a run that reached its outcome end with OutputFailed. With unattended answers, they look at
// this run's state and report, and the lines they said already are not said again.
ExitStatus run(Display& display, const ScreenCells& cells, RunOutputs outputs, DosDrives& drives,
               TerminalDisplay* terminal, const StartFacts& facts,
               UnattendedAnswers* answers = nullptr) {
  ProgramState state(display, drives);
  state.free_block_estimate = estimate_free_blocks();
  RunReport report;
  if (outputs.line.has_report || answers != nullptr) state.report = &report;
  if (answers != nullptr) answers->attach(state, cells);
  ExitStatus status = ExitStatus::Completed;
  std::string message;
  try {
    status = program_main(state);
    if (status == ExitStatus::Aborted) {
      message = abort_line(state, facts.start_reason);
      if (answers != nullptr && state.abort_record.cause == AbortCause::UserAnswer &&
          !answers->spent_drive().empty())
        message = "libgraft: aborted: drive " + answers->spent_drive() +
                  " holds no library diskette, and its stack holds no other";
    }
  } catch (const ProgramEnd& end) {
    status = static_cast<ExitStatus>(end.status);
    message = end.message;
    state.outcome = nullptr;
  }
  if (status == ExitStatus::Completed)
    report.end_completed();
  else
    report.end_aborted(report_reason(status, message));
  outputs.screens.picture_at_exit(cells);
  if (terminal != nullptr) terminal->restore();
  if (state.outcome != nullptr) outputs.standard_output.write(outcome_lines(state.outcome));
  // Said in print only: the screens of a dry run are the very pictures of the real run.
  if (outputs.line.dry_run) outputs.standard_output.write("Dry run: nothing was written.\n");
  // The unattended answers said the line of the error screen that ended the run already.
  const bool told =
      answers != nullptr && status == ExitStatus::Aborted && answers->told(state.abort_record);
  if (!message.empty() && !told) tell(message);
  if (status == ExitStatus::Completed)
    if (const std::string note = diskettes_left_note(drives.stacks()); !note.empty()) tell(note);
  for (const std::string& note : drives.stacks().take_notes()) tell(note);
  std::string report_failure;
  const bool report_written =
      !outputs.line.has_report || write_run_report(report, outputs.report, report_failure);
  const bool screens_written = outputs.screens.close();
  const bool output_written = outputs.standard_output.close();
  if (!report_written) tell(report_failure);
  if (!screens_written) tell(outputs.screens.failure_message());
  if (!output_written) tell(outputs.standard_output.failure_message());
  const bool reached_outcome = status == ExitStatus::Completed || status == ExitStatus::Aborted;
  if (reached_outcome && (!screens_written || !output_written || !report_written))
    return ExitStatus::OutputFailed;
  return status;
}

// Runs the index tool of the command line on the drives; the exit status. Its lines reach
// standard output only when it is done, and an output that fails makes the status OutputFailed.
ExitStatus run_index_tool(const CommandLine& line, CheckedOutput& standard_output) {
  RealFiles files;
  DosDrives drives(files, line.drives, working_directory());
  drives.stacks().set_record_directory(libgraft_state_directory());
  std::ostringstream out;
  std::ostringstream err;
  ExitStatus status = ExitStatus::Completed;
  switch (line.tool) {
    case IndexTool::List:
      status = list_index(drives, line.libraries, out, err);
      break;
    case IndexTool::Check:
      status = check_index(drives, line.libraries, out, err);
      break;
    case IndexTool::Repair:
    case IndexTool::None:
      status = repair_index(drives, line.libraries, out, err);
      break;
  }
  standard_output.write(out.str());
  const std::string errors = err.str();
  if (!errors.empty() && std::fwrite(errors.data(), 1, errors.size(), stderr) == errors.size())
    std::fflush(stderr);
  for (const std::string& note : drives.stacks().take_notes()) tell(note);
  if (standard_output.close()) return status;
  tell(standard_output.failure_message());
  return ExitStatus::OutputFailed;
}

// The whole program, from the command line to the last output; the exit status. The checks at
// the start come in this order: the command line, the drives and images (status 2), the locks
// and other holders of the images (status 1), then the report and screens files (status 4), so
// that a run refused at any of them has shown and written nothing.
ExitStatus run_program(int argc, char** argv) {
  // A failing write comes back as a failed call, never as a signal, from the first output to
  // the last: the help text, the screens file and the outcome included.
  KeptWriteSignals dispositions;  // never put back: the process ends with them ignored
  ignore_write_signals(dispositions);
  CheckedOutput standard_output{stdout, "standard output"};
  CommandLine line;
  std::string error;
  if (!parse_command_line(argc, argv, line, error)) return usage_error(error);
  if (line.help) return print_and_close(standard_output, usage_text());
  if (line.version) return print_and_close(standard_output, "libgraft " LIBGRAFT_VERSION "\n");
  if (!check_drive_paths(line.drives, error)) return usage_error(error);
  if (line.tool != IndexTool::None) return run_index_tool(line, standard_output);
  std::vector<KeyCode> keys;
  if (line.has_keys) {
    std::string script;
    if (!read_key_script(line.keys_file, script))
      return usage_error("cannot read the key script '" + line.keys_file + "'");
    if (!parse_key_script(script, keys, error)) return usage_error(error);
  } else if (!line.unattended && !line.plain &&
             (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))) {
    tell(
        "libgraft: needs a terminal on standard input and output (or --plain for plain lines, "
        "or --keys FILE)");
    return ExitStatus::Usage;
  } else if (!line.unattended && !line.plain) {
    // A terminal that cannot show the screen is refused with the other usage errors, before
    // the images are locked and before any note of the start is said.
    try {
      check_terminal();
    } catch (const ProgramEnd& refused) {
      tell(refused.message);
      return static_cast<ExitStatus>(refused.status);
    }
  }

  // The drives make their relative directories absolute against the working directory.
  RealFiles files;
  // A dry run reads the disks and holds every change in memory: no drive is changed at all.
  std::unique_ptr<HeldFiles> held;
  if (line.dry_run) held = std::make_unique<HeldFiles>(files);
  const std::string here = working_directory();
  DosDrives drives(held ? static_cast<HostFiles&>(*held) : files, line.drives, here);
  drives.stacks().set_record_directory(libgraft_state_directory());
  // A hard-disk image is held locked from the start: one that an emulator runs with, or that
  // another program holds open, is refused before anything is shown or written.
  if (!drives.stacks().open_fixed_disks(error)) {
    for (const std::string& note : drives.stacks().take_notes()) tell(note);
    tell(error);
    return ExitStatus::Aborted;
  }
  ScreensLog log;
  if (line.has_screens && !log.open(line.screens_file)) {
    tell(log.failure_message());
    return ExitStatus::OutputFailed;
  }
  ReportFile report_file;
  if (line.has_report && !open_report_file(line.report_file, report_file, error)) {
    tell(error);
    return ExitStatus::OutputFailed;
  }
  for (const std::string& note : missing_drive_notes(drives, line.drives, line.windows)) tell(note);
  const StartFacts facts{start_drive_reason(drives.stacks(), here)};
  const RunOutputs outputs{standard_output, log, report_file, line};
  try {
    if (line.unattended) {
      UnattendedLines lines;
      lines.linked = [&standard_output](const std::string& text) {
        standard_output.write(text + "\n");
      };
      lines.error = [](const std::string& text) { tell(text); };
      lines.error_text = [&facts](const ProgramState& state) {
        return abort_line(state, facts.start_reason);
      };
      MemoryDisplay display;
      UnattendedAnswers answers(line.windows, std::move(lines));
      display.source = &answers;
      if (line.has_screens) display.log = &log;
      return run(display, display.screen, outputs, drives, nullptr, facts, &answers);
    }
    if (line.has_keys) {
      MemoryDisplay display;
      display.keys.assign(keys.begin(), keys.end());
      if (line.has_screens) display.log = &log;
      return run(display, display.screen, outputs, drives, nullptr, facts);
    }
    if (line.plain) {
      PlainDisplay display(STDIN_FILENO, standard_output, line.has_screens ? &log : nullptr);
      return run(display, display.cells(), outputs, drives, nullptr, facts);
    }
    auto terminal = std::make_unique<TerminalDisplay>(line.has_screens ? &log : nullptr);
    return run(*terminal, terminal->cells(), outputs, drives, terminal.get(), facts);
  } catch (const ProgramEnd& end) {
    if (!end.message.empty()) tell(end.message);
    return static_cast<ExitStatus>(end.status);
  } catch (const std::exception& failure) {
    tell(std::string("libgraft: ") + failure.what());
    return ExitStatus::Aborted;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return exit_code(run_program(argc, argv));
}
