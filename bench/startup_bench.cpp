// Start-up: from process start to the menu on the screen, in scripted mode. The key script is
// empty, so the program ends at its first key wait, the menu (status 3); the time of the whole
// run is taken, as the median of many runs, against the start of a program that does nothing.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "install_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int Runs = 101;
constexpr double BudgetSeconds = 0.020;

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "libgraft-startup-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string base = pattern;
  const std::string diskette = base + "/a";
  const std::string keys = base + "/keys";
  const std::string screens = base + "/screens";
  install_fixture::put_file(diskette + "/LIBGRAFT.DAT", "");
  install_fixture::put_file(keys, "");

  std::vector<double> ours, reference;
  for (int run = 0; run < Runs; ++run) {
    fs::remove(screens);
    bench::ChildRun child =
        bench::run_child({bench::program_path(), "--keys", keys, "--screens", screens, "--drive",
                          "A=" + diskette, "--drive", "C=" + base},
                         diskette);
    if (child.status != 3 || install_fixture::get_file(screens).find("--- wait 1") != 0) {
      std::fprintf(stderr, "the program did not stop at the menu (status %d)\n", child.status);
      fs::remove_all(base);
      return 1;
    }
    ours.push_back(child.seconds);
    reference.push_back(bench::run_child({"/bin/true"}, diskette).seconds);
  }
  fs::remove_all(base);

  const double our_time = bench::median(ours);
  const double reference_time = bench::median(reference);
  std::printf("start-up to the menu, scripted, median of %d runs\n", Runs);
  std::printf("libgraft --keys (empty script):         %.2f ms\n", our_time * 1000);
  std::printf("/bin/true:                              %.2f ms\n", reference_time * 1000);
  bench::print_row("start-up to the menu", bench::with_unit(our_time * 1000, "%.2f", "ms"),
                   bench::with_unit(reference_time * 1000, "%.2f", "ms"), our_time / reference_time,
                   "<= 20 ms", our_time <= BudgetSeconds);
  return 0;
}
