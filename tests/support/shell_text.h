#pragma once
// Shell command lines for the tests and the benchmarks: quoting a text as one word, running a
// command quietly, and running one for what it prints. Header only, without the test framework,
// so that the benchmarks share it.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace shell_text {

/// Quotes a text for the shell, as one word whatever it holds.
inline std::string shell_quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

/// Runs a shell command quietly; true when it exited 0.
inline bool run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// What a shell command printed on its standard output, and how it ended.
struct Captured {
  int status = -1;  // the exit status; -1 when it could not be run or did not exit
  std::string output;
};

/// Runs a shell command and keeps what it prints on standard output (its standard error goes
/// where the command line sends it).
inline Captured captured(const std::string& command) {
  Captured result;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.output.append(buffer, count);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace shell_text
