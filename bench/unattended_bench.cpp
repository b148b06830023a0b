// The unattended installation against the same installation with a key script: 127 libraries
// of 512 symbols on a stack of 16 diskettes, installed by the built libgraft once with
// --unattended and once with --keys giving the very keys the answers give, in the same rounds
// and alternating which goes first. The figure is what answering the screens costs over reading
// a script: the ratio of the medians.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "install_fixture.h"

namespace fs = std::filesystem;
namespace fx = install_fixture;

namespace {

constexpr std::size_t LibraryBytes = 64 * 1024;
constexpr int Rounds = 15;
constexpr double Budget = 1.05;

// One whole run with the arguments, from the first diskette's directory; its time, or a
// negative one (with the output on stderr) when it did not complete.
double completed_run(const std::vector<std::string>& arguments, const fx::Layout& layout,
                     const std::string& output) {
  bench::reset_fixed_disk(layout);
  const bench::ChildRun run = bench::run_child(arguments, layout.diskettes[0], output);
  const std::string printed = fx::get_file(output);
  if (run.status != 0 || printed.find("completed successfully") == std::string::npos) {
    std::fprintf(stderr, "the installation did not complete (status %d):\n%s\n", run.status,
                 printed.c_str());
    return -1;
  }
  return run.seconds;
}

}  // namespace

int main() {
  bench::LargestInstallation installation;
  if (!bench::lay_out_largest_installation("libgraft-unattended-bench", LibraryBytes, installation))
    return 1;
  const fx::Layout& layout = installation.layout;
  // The keys the unattended answers give: F, Return at the Windows directory, C for each
  // further diskette, then E.
  const std::string keys = installation.base + "/exact-keys";
  fx::put_file(keys, "F<Enter>" + std::string(installation.plan.diskettes.size() - 1, 'C') + "E");
  std::vector<std::string> scripted = {bench::program_path(), "--keys", keys};
  std::vector<std::string> unattended = {bench::program_path(), "--unattended"};
  for (const std::string& argument : fx::drive_arguments(layout)) {
    scripted.push_back(argument);
    unattended.push_back(argument);
  }
  const std::string output = installation.base + "/output";

  std::vector<double> scripted_times, unattended_times;
  for (int round = 0; round < Rounds; ++round) {
    // Alternating the order keeps a disk that warms up or slows down from favouring either.
    for (int turn = 0; turn < 2; ++turn) {
      const bool unattended_turn = (round + turn) % 2 == 0;
      const double seconds = completed_run(unattended_turn ? unattended : scripted, layout, output);
      if (seconds < 0) {
        fs::remove_all(installation.base);
        return 1;
      }
      (unattended_turn ? unattended_times : scripted_times).push_back(seconds);
    }
  }
  fs::remove_all(installation.base);

  const double unattended_time = bench::median(unattended_times);
  const double scripted_time = bench::median(scripted_times);
  bench::print_largest_installation_heading(LibraryBytes, Rounds);
  std::printf("libgraft --unattended, whole run:       %.3f s\n", unattended_time);
  std::printf("libgraft --keys (the same keys):        %.3f s\n", scripted_time);
  const double ratio = unattended_time / scripted_time;
  std::printf("ratio %.3f, budget <= %.2f x%s\n", ratio, Budget, ratio <= Budget ? "" : "  OVER");
  bench::print_row(
      "unattended installation 127 x 512 symbols", bench::with_unit(unattended_time, "%.3f", "s"),
      bench::with_unit(scripted_time, "%.3f", "s"), ratio, "<= 1.05 x --keys", ratio <= Budget);
  return 0;
}
