#pragma once
// Running the built program on fixture drives: its exit status, its output and the screen
// pictures it logged.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

// One logged picture: its header line and its 25 rows.
struct ScreenPicture {
  std::string header;
  std::vector<std::string> rows;
  /// Row r, or the empty text for a row the log did not hold.
  std::string row(std::size_t r) const { return r < rows.size() ? rows[r] : std::string(); }
};

// What one run of the program left to see.
struct ProgramRun {
  int status = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
  std::vector<ScreenPicture> pictures;
  std::string stopped;  // why the test killed the run (too long, too large), or empty
  /// The pictures taken at key waits, without the last one at the exit.
  std::vector<ScreenPicture> waits() const {
    std::vector<ScreenPicture> result;
    for (const ScreenPicture& picture : pictures)
      if (picture.header.rfind("--- wait", 0) == 0) result.push_back(picture);
    return result;
  }
  /// Row 0 of every picture taken at a key wait.
  std::vector<std::string> wait_titles() const {
    std::vector<std::string> titles;
    for (const ScreenPicture& picture : waits()) titles.push_back(picture.row(0));
    return titles;
  }
};

/// Splits a screens file into its pictures.
inline std::vector<ScreenPicture> parse_pictures(const std::string& text) {
  std::vector<ScreenPicture> pictures;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("--- ", 0) == 0) {
      pictures.push_back({line, {}});
    } else if (!pictures.empty()) {
      pictures.back().rows.push_back(line);
    }
  }
  return pictures;
}

// How long a run may take and how much memory it may hold before the test kills it, so that a
// run that hangs or reads without end fails the test instead of the host; 0: no bound.
struct RunBound {
  int seconds = 0;
  long resident_megabytes = 0;
};

/// The resident size of a process in megabytes, from /proc; 0 when it cannot be read.
inline long resident_megabytes(pid_t pid) {
  const std::string statm = read_file("/proc/" + std::to_string(pid) + "/statm");
  long pages = 0, resident = 0;
  if (std::sscanf(statm.c_str(), "%ld %ld", &pages, &resident) != 2) return 0;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

/// Waits for the child within the bound, killing it (SIGKILL) when it runs past it; its exit
/// status (-1 when it did not exit) and why it was killed, if it was.
inline int wait_within(pid_t child, const RunBound& bound, std::string& stopped) {
  int wait_status = 0;
  if (bound.seconds == 0 && bound.resident_megabytes == 0) {
    if (child > 0 && ::waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status))
      return WEXITSTATUS(wait_status);
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bound.seconds);
  while (child > 0) {
    const pid_t ended = ::waitpid(child, &wait_status, WNOHANG);
    if (ended == child) return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    if (ended < 0) return -1;
    if (bound.seconds != 0 && std::chrono::steady_clock::now() >= deadline)
      stopped = "still running after " + std::to_string(bound.seconds) + " s";
    const long resident = resident_megabytes(child);
    if (bound.resident_megabytes != 0 && resident > bound.resident_megabytes)
      stopped = "holding " + std::to_string(resident) + " MB";
    if (!stopped.empty()) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &wait_status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

/// Runs a program (argv_text[0] is its path) in the working directory, standard input from the
/// named file, standard output and error kept in the scratch directory; no pictures. A run that
/// goes past the bound is killed, and says why in stopped.
inline ProgramRun run_command(const std::string& scratch, const std::string& working_directory,
                              std::vector<std::string> argv_text,
                              const std::string& input = "/dev/null", const RunBound& bound = {}) {
  const std::string output_path = scratch + "/stdout.txt";
  const std::string errors_path = scratch + "/stderr.txt";
  std::vector<char*> argv;
  for (std::string& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open(input.c_str(), O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || ::chdir(working_directory.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ProgramRun run;
  run.status = wait_within(child, bound, run.stopped);
  run.output = read_file(output_path);
  run.errors = read_file(errors_path);
  return run;
}

/// Runs the program in the working directory with the arguments, the key script and a screens
/// log, all in the scratch directory; killed when it goes past the bound.
inline ProgramRun run_program(const std::string& scratch, const std::string& working_directory,
                              const std::vector<std::string>& arguments, const std::string& keys,
                              const std::string& program = LIBGRAFT_BINARY,
                              const RunBound& bound = {}) {
  const std::string keys_path = scratch + "/keys.txt";
  const std::string screens_path = scratch + "/screens.txt";
  write_file(keys_path, keys);
  write_file(screens_path, "");
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  argv_text.insert(argv_text.end(), {"--keys", keys_path, "--screens", screens_path});
  ProgramRun run = run_command(scratch, working_directory, argv_text, "/dev/null", bound);
  run.pictures = parse_pictures(read_file(screens_path));
  return run;
}

/// Runs the program unattended in the working directory with the arguments and a screens log,
/// kept in the scratch directory; killed when it goes past the bound.
inline ProgramRun run_unattended(const std::string& scratch, const std::string& working_directory,
                                 const std::vector<std::string>& arguments,
                                 const RunBound& bound = {}) {
  const std::string screens_path = scratch + "/screens.txt";
  write_file(screens_path, "");
  std::vector<std::string> argv_text = {LIBGRAFT_BINARY, "--unattended"};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  argv_text.insert(argv_text.end(), {"--screens", screens_path});
  ProgramRun run = run_command(scratch, working_directory, argv_text, "/dev/null", bound);
  run.pictures = parse_pictures(read_file(screens_path));
  return run;
}
