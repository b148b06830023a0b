// Checking a key script: the built program started with a script of 100,000 named keys on one
// line whose first key is the break, so that the run ends at the menu and its time is start-up
// and checking. The reference is the same run with the break alone; the difference is what the
// check of the long line costs. Medians of several runs.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "install_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int Runs = 11;
constexpr int NamedKeys = 100000;
constexpr double BudgetSeconds = 0.100;  // over the start-up with the break alone
constexpr int BreakStatus = 130;

// The break, then named keys of every kind up to the count, all on one line.
std::string long_script() {
  const char* names[] = {"Enter", "Esc", "Tab", "S-Tab",  "Left", "Right", "Home",
                         "End",   "F1",  "F12", "0x4700", "lt",   "BS",    "PgDn"};
  std::string script = "<C-c>";
  for (int i = 1; i < NamedKeys; ++i)
    script += std::string("<") + names[static_cast<std::size_t>(i) % std::size(names)] + ">";
  return script;
}

// The median time of runs of the program with the key script; negative when a run did not end
// at the break (the script refused, or the program failed).
double median_run(const std::string& keys, const std::string& diskette, const std::string& base) {
  std::vector<double> times;
  for (int run = 0; run < Runs; ++run) {
    bench::ChildRun child = bench::run_child(
        {bench::program_path(), "--keys", keys, "--drive", "A=" + diskette, "--drive", "C=" + base},
        diskette);
    if (child.status != BreakStatus) {
      std::fprintf(stderr, "the run did not end at the break (status %d)\n", child.status);
      return -1;
    }
    times.push_back(child.seconds);
  }
  return bench::median(times);
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "libgraft-key-script-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string base = pattern;
  const std::string diskette = base + "/a";
  const std::string long_keys = base + "/long-keys";
  const std::string break_keys = base + "/break-keys";
  install_fixture::put_file(diskette + "/LIBGRAFT.DAT", "");
  const std::string script = long_script();
  install_fixture::put_file(long_keys, script);
  install_fixture::put_file(break_keys, "<C-c>");

  const double long_time = median_run(long_keys, diskette, base);
  const double break_time = median_run(break_keys, diskette, base);
  fs::remove_all(base);
  if (long_time < 0 || break_time < 0) return 1;

  std::printf("checking a key script of %d named keys on one line (%zu bytes), median of %d runs\n",
              NamedKeys, script.size(), Runs);
  std::printf("libgraft --keys (the long line):        %.2f ms\n", long_time * 1000);
  std::printf("libgraft --keys (the break alone):      %.2f ms\n", break_time * 1000);
  bench::print_row("key script of 100,000 named keys",
                   bench::with_unit(long_time * 1000, "%.2f", "ms"),
                   bench::with_unit(break_time * 1000, "%.2f", "ms"), long_time / break_time,
                   "<= 100 ms more", long_time - break_time <= BudgetSeconds);
  return 0;
}
