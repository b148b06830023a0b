#pragma once
// The built program started as a child process on the installation fixture, so that a test can
// kill it at any moment, and the waiting for its end.

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "install_fixture.h"

namespace install_fixture {

// One run's fixture for a run that may be killed: on disk, where the flush of each written file
// takes long enough to be stopped in; the layout in drives/ of a scratch directory, the keys of
// a whole installation and the file that takes the run's output.
struct ScratchRun {
  ScratchDirectory scratch{true};
  Layout layout;
  std::string keys;
  std::string output;
  /// Lays the plan out and writes the keys.
  explicit ScratchRun(const Plan& plan) {
    layout = lay_out(plan, scratch.path + "/drives");
    keys = scratch.path + "/keys";
    output = scratch.path + "/output";
    put_file(keys, installation_script(layout.diskettes.size()));
  }
};

/// Starts the built program on the fixture with the keys file, in the first diskette's
/// directory; standard input from /dev/null, standard output and error into output.
inline pid_t start_program(const Layout& layout, const std::string& keys,
                           const std::string& output) {
  std::vector<std::string> arguments = {LIBGRAFT_BINARY, "--keys", keys};
  for (const std::string& argument : drive_arguments(layout)) arguments.push_back(argument);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(layout.diskettes[0].c_str()) != 0) ::_exit(121);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int none = ::open("/dev/null", O_RDONLY);
    if (out < 0 || none < 0) ::_exit(122);
    ::dup2(none, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(123);
  }
  return child;
}

/// The exit status of an ended child, or 128 + the signal that ended it.
inline int end_status(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// Waits for the child to end; its exit status, or 128 + the signal that ended it.
inline int wait_end(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return end_status(status);
}

}  // namespace install_fixture
