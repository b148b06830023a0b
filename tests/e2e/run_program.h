#pragma once
// Runs the built program with arguments in a working directory and keeps what it printed.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

// What a run of the program left: its exit status and its two output streams.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs the program in the directory with standard input from the named file (or /dev/null).
inline ProgramRun run_program(const std::vector<std::string>& arguments,
                              const std::string& directory,
                              const std::string& input = "/dev/null") {
  TempDir outputs;
  const std::string out_path = outputs / "stdout";
  const std::string err_path = outputs / "stderr";
  std::vector<char*> argv;
  std::string binary = LIBGRAFT_BINARY;
  argv.push_back(binary.data());
  std::vector<std::string> copies = arguments;
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open(input.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::chdir(directory.c_str()) != 0) ::_exit(127);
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
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}
