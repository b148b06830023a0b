#pragma once
// What the benchmarks that run the built program share: finding it, running it as a child with
// its time and peak memory, the median, and the machine-readable row of a figure.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

/// The built libgraft, beside the directory that holds this benchmark program.
inline std::string program_path() {
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "libgraft").string();
}

// How a child run went.
struct ChildRun {
  int status = -1;          // exit status, or 128 + signal
  double seconds = 0;       // from fork to its end
  long peak_kibibytes = 0;  // ru_maxrss
};

/// Runs a program with the arguments in the directory, its standard input from /dev/null and its
/// output into the file (or /dev/null), and waits for it.
inline ChildRun run_child(const std::vector<std::string>& arguments, const std::string& directory,
                          const std::string& output = "/dev/null") {
  ChildRun run;
  auto start = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(121);
    int none = ::open("/dev/null", O_RDONLY);
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (none < 0 || out < 0) ::_exit(122);
    ::dup2(none, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(123);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peak_kibibytes = usage.ru_maxrss;
  return run;
}

/// The median of the values.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

/// The row that scripts/bench gathers: figure, value, reference, ratio, budget and verdict.
inline void print_row(const std::string& figure, const std::string& value,
                      const std::string& reference, double ratio, const std::string& budget,
                      bool within) {
  std::printf("ROW\t%s\t%s\t%s\t%.2f\t%s\t%s\n", figure.c_str(), value.c_str(), reference.c_str(),
              ratio, budget.c_str(), within ? "within" : "OVER");
}

/// A number with its unit, for a row.
inline std::string with_unit(double value, const char* format, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return std::string(text) + " " + unit;
}

}  // namespace bench
