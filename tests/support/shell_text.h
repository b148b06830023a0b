#pragma once
// Shell command lines for the tests and the benchmarks: quoting a text as one word, and running
// a command quietly. Header only, without the test framework, so that the benchmarks share it.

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

}  // namespace shell_text
