#pragma once
// Running the built program on fixture drives: its exit status, its output and the screen
// pictures it logged.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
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

// Sets TZ for the programs the test runs, so that the FAT's local times are the zone's; puts
// the old value back when it goes.
struct ZoneForRuns {
  std::string old;
  bool had = false;
  explicit ZoneForRuns(const char* zone) {
    if (const char* value = ::getenv("TZ")) {
      had = true;
      old = value;
    }
    ::setenv("TZ", zone, 1);
  }
  ~ZoneForRuns() {
    if (had)
      ::setenv("TZ", old.c_str(), 1);
    else
      ::unsetenv("TZ");
  }
  ZoneForRuns(const ZoneForRuns&) = delete;
  ZoneForRuns& operator=(const ZoneForRuns&) = delete;
};

// Sets an environment variable for the programs the test runs (XDG_STATE_HOME, say, so that
// what a run keeps there lands in the test's directory); puts the old value back when it goes.
struct VariableForRuns {
  std::string name;
  std::string old;
  bool had = false;
  VariableForRuns(const char* variable, const std::string& value) : name(variable) {
    if (const char* given = ::getenv(variable)) {
      had = true;
      old = given;
    }
    ::setenv(variable, value.c_str(), 1);
  }
  ~VariableForRuns() {
    if (had)
      ::setenv(name.c_str(), old.c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  VariableForRuns(const VariableForRuns&) = delete;
  VariableForRuns& operator=(const VariableForRuns&) = delete;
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

/// Runs a program (argv_text[0] is its path) in the working directory, standard input from the
/// named file, standard output and error kept in the scratch directory; no pictures.
inline ProgramRun run_command(const std::string& scratch, const std::string& working_directory,
                              std::vector<std::string> argv_text,
                              const std::string& input = "/dev/null") {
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
  int wait_status = 0;
  if (child > 0 && ::waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status))
    run.status = WEXITSTATUS(wait_status);
  run.output = read_file(output_path);
  run.errors = read_file(errors_path);
  return run;
}

/// Runs the program in the working directory with the arguments, the key script and a screens
/// log, all in the scratch directory.
inline ProgramRun run_program(const std::string& scratch, const std::string& working_directory,
                              const std::vector<std::string>& arguments, const std::string& keys,
                              const std::string& program = LIBGRAFT_BINARY) {
  const std::string keys_path = scratch + "/keys.txt";
  const std::string screens_path = scratch + "/screens.txt";
  write_file(keys_path, keys);
  write_file(screens_path, "");
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  argv_text.insert(argv_text.end(), {"--keys", keys_path, "--screens", screens_path});
  ProgramRun run = run_command(scratch, working_directory, argv_text);
  run.pictures = parse_pictures(read_file(screens_path));
  return run;
}
