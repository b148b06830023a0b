#pragma once
// What the benchmarks that run the built program share: finding it, running it as a child with
// its time and peak memory, a timed installation on the fixture, the median, and the
// machine-readable row of a figure.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "install_fixture.h"
#include "shell_text.h"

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

/// Puts the fixed disk directory back as it was before an installation: no copies, the old
/// index.
inline void reset_fixed_disk(const install_fixture::Layout& layout) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator(layout.library_directory))
    if (entry.path().filename() != "INDEX.VSL") fs::remove(entry.path());
  install_fixture::put_file(layout.library_directory + "/INDEX.VSL", layout.old_index);
  install_fixture::put_file(layout.second_directory + "/INDEX.VSL", layout.old_index);
}

/// One whole installation with the keys file, the diskettes stacked in A: and C: at fixed_disk,
/// started in the directory; its time, or a negative one (with the output on stderr) when it did
/// not complete.
inline double installation_seconds(const std::vector<std::string>& diskettes,
                                   const std::string& fixed_disk, const std::string& directory,
                                   const std::string& keys, const std::string& output) {
  std::vector<std::string> arguments = {program_path(), "--keys", keys};
  for (const std::string& diskette : diskettes)
    arguments.insert(arguments.end(), {"--drive", "A=" + diskette});
  arguments.insert(arguments.end(), {"--drive", "C=" + fixed_disk});
  const ChildRun run = run_child(arguments, directory, output);
  const std::string printed = install_fixture::get_file(output);
  if (run.status != 0 || printed.find("completed successfully") == std::string::npos) {
    std::fprintf(stderr, "the installation did not complete (status %d):\n%s\n", run.status,
                 printed.c_str());
    return -1;
  }
  return run.seconds;
}

/// The same for a laid-out fixture: its diskettes stacked in A:, started in the first of them.
inline double installation_seconds(const install_fixture::Layout& layout,
                                   const std::string& fixed_disk, const std::string& keys,
                                   const std::string& output) {
  return installation_seconds(layout.diskettes, fixed_disk, layout.diskettes[0], keys, output);
}

// The largest installation (127 libraries on 16 diskettes) laid out in a fresh temporary
// folder, with the keys file of a whole installation; the layout keeps none of the file bytes.
struct LargestInstallation {
  std::string base;
  install_fixture::Plan plan;
  install_fixture::Layout layout;
  std::string keys;
};

/// Lays out the largest installation with libraries of the given size in a new folder of the
/// temporary directory named after the prefix; false when the folder could not be made.
inline bool lay_out_largest_installation(const std::string& prefix, std::size_t library_bytes,
                                         LargestInstallation& installation) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  installation.base = pattern;
  installation.plan = install_fixture::largest_case(library_bytes);
  installation.layout = install_fixture::lay_out(installation.plan, pattern + "/fixture", 1000);
  installation.layout.source_files.clear();
  installation.layout.old_files.clear();
  installation.keys = pattern + "/keys";
  install_fixture::put_file(
      installation.keys, install_fixture::installation_script(installation.plan.diskettes.size()));
  return true;
}

/// The heading of the largest installation's figures.
inline void print_largest_installation_heading(std::size_t library_bytes, int rounds) {
  std::printf(
      "installation of 127 libraries of 512 symbols (%zu KiB each) from 16 diskettes, "
      "median of %d rounds\n",
      library_bytes / 1024, rounds);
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

/// Makes a 128 MB MBR hard-disk image with one FAT16 partition holding the fixture's fixed-disk
/// tree (sfdisk, mkfs.fat, mcopy); true when every tool succeeded.
inline bool make_fixed_disk_image(const install_fixture::Layout& layout, const std::string& image) {
  constexpr unsigned ImageMegabytes = 128;
  constexpr unsigned PartitionStart = 2048;
  const std::string volume =
      shell_text::shell_quoted(image + "@@" + std::to_string(PartitionStart * 512));
  const unsigned kilobytes = (ImageMegabytes * 2048 - PartitionStart) / 2;
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  return shell_text::run_quietly("truncate -s " + std::to_string(ImageMegabytes) + "M " +
                                 shell_text::shell_quoted(image)) &&
         shell_text::run_quietly("printf 'label: dos\\nstart=2048, type=6\\n' | sfdisk -q " +
                                 shell_text::shell_quoted(image)) &&
         shell_text::run_quietly("mkfs.fat -F 16 --offset=" + std::to_string(PartitionStart) + " " +
                                 shell_text::shell_quoted(image) + " " +
                                 std::to_string(kilobytes)) &&
         shell_text::run_quietly("cd " + shell_text::shell_quoted(layout.fixed_disk) +
                                 " && mcopy -s -m -i " + volume + " WINDOWS VS ::");
}

}  // namespace bench
