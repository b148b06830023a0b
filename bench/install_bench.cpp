// The largest installation, unattended: 127 libraries of 512 symbols on a stack of 16 diskettes,
// installed by the built libgraft with a key script. Measures the whole run and the program's
// peak resident memory, against cp --preserve=timestamps followed by sync of the same files; and
// the dry run of the same installation beside the real run, its memory against the budget plus
// the bytes it holds instead of writing them.

#include <malloc.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "install_fixture.h"

namespace fs = std::filesystem;
namespace fx = install_fixture;

namespace {

constexpr std::size_t LibraryBytes = 320 * 1024;
constexpr int Rounds = 3;
constexpr double TimeBudget = 1.5;
constexpr long MemoryBudgetKibibytes = 8 * 1024;

/// The reference: cp --preserve=timestamps of every library file of the diskettes into a fresh
/// directory, then sync of the copies.
bench::ChildRun reference_copy(const fx::Plan& plan, const fx::Layout& layout,
                               const std::string& target) {
  fs::create_directories(target);
  std::string copy = "cp --preserve=timestamps";
  std::string sync = "sync";
  for (std::size_t d = 0; d < plan.diskettes.size(); ++d)
    for (const fx::Library& library : plan.diskettes[d].libraries) {
      copy += " '" + layout.diskettes[d] + "/" + fx::library_name(library.id) + "'";
      sync += " '" + target + "/" + fx::library_name(library.id) + "'";
    }
  copy += " '" + target + "/'";
  return bench::run_child({"/bin/sh", "-c", copy + " && " + sync}, "");
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "libgraft-install-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string base = pattern;
  const fx::Plan plan = fx::largest_case(LibraryBytes);
  fx::Layout layout = fx::lay_out(plan, base + "/fixture", 1000);
  // What a dry run holds in memory: every copy and the one index it would write.
  std::size_t would_write = fx::new_index(plan, layout.old_index, std::string(100, ' '),
                                          std::vector<bool>(plan.diskettes.size(), true))
                                .size();
  for (const auto& [name, bytes] : layout.source_files) would_write += bytes.size();
  // A child's peak memory counts the memory of the process it was forked from, up to its exec:
  // give back the 40 MiB of file bytes first, so that the figure is the program's own.
  layout.source_files.clear();
  layout.old_files.clear();
  ::malloc_trim(0);
  const std::string keys = base + "/keys";
  fx::put_file(keys, fx::installation_script(plan.diskettes.size()));
  std::vector<std::string> arguments = {bench::program_path(), "--keys", keys};
  for (const std::string& argument : fx::drive_arguments(layout)) arguments.push_back(argument);

  std::vector<std::string> dry_arguments = arguments;
  dry_arguments.push_back("--dry-run");

  std::vector<double> ours, reference, dry;
  long our_peak = 0, reference_peak = 0, dry_peak = 0;
  for (int round = 0; round < Rounds; ++round) {
    bench::reset_fixed_disk(layout);
    const std::string output = base + "/output";
    bench::ChildRun run = bench::run_child(arguments, layout.diskettes[0], output);
    if (run.status != 0 ||
        fx::get_file(output).find("completed successfully") == std::string::npos) {
      std::fprintf(stderr, "the installation did not complete (status %d):\n%s\n", run.status,
                   fx::get_file(output).c_str());
      fs::remove_all(base);
      return 1;
    }
    ours.push_back(run.seconds);
    our_peak = std::max(our_peak, run.peak_kibibytes);
    // The dry run finds the disk as the real run did.
    bench::reset_fixed_disk(layout);
    bench::ChildRun dry_run = bench::run_child(dry_arguments, layout.diskettes[0], output);
    if (dry_run.status != 0 ||
        fx::get_file(output).find("Dry run: nothing was written.") == std::string::npos) {
      std::fprintf(stderr, "the dry run did not complete (status %d):\n%s\n", dry_run.status,
                   fx::get_file(output).c_str());
      fs::remove_all(base);
      return 1;
    }
    dry.push_back(dry_run.seconds);
    dry_peak = std::max(dry_peak, dry_run.peak_kibibytes);
    bench::ChildRun copy = reference_copy(plan, layout, base + "/cp" + std::to_string(round));
    reference.push_back(copy.seconds);
    reference_peak = std::max(reference_peak, copy.peak_kibibytes);
  }
  fs::remove_all(base);

  const double our_time = bench::median(ours);
  const double reference_time = bench::median(reference);
  std::printf(
      "installation of 127 libraries of 512 symbols (%zu KiB each) from 16 diskettes, "
      "median of %d rounds\n",
      LibraryBytes / 1024, Rounds);
  std::printf("libgraft --keys, whole run:             %.3f s, peak %ld KiB\n", our_time, our_peak);
  std::printf("cp --preserve=timestamps, then sync:    %.3f s, peak %ld KiB\n", reference_time,
              reference_peak);
  bench::print_row("installation 127 x 512 symbols, whole run",
                   bench::with_unit(our_time, "%.3f", "s"),
                   bench::with_unit(reference_time, "%.3f", "s"), our_time / reference_time,
                   "<= 1.5 x reference", our_time <= TimeBudget * reference_time);
  bench::print_row(
      "installation 127 x 512 symbols, peak RSS",
      bench::with_unit(static_cast<double>(our_peak), "%.0f", "KiB"),
      bench::with_unit(static_cast<double>(reference_peak), "%.0f", "KiB"),
      static_cast<double>(our_peak) / static_cast<double>(std::max(1L, reference_peak)),
      "<= 8192 KiB", our_peak <= MemoryBudgetKibibytes);

  const double dry_time = bench::median(dry);
  const long dry_budget = MemoryBudgetKibibytes + static_cast<long>(would_write / 1024);
  std::printf("libgraft --keys --dry-run, whole run:   %.3f s, peak %ld KiB (holds %zu KiB)\n",
              dry_time, dry_peak, would_write / 1024);
  bench::print_row("dry run 127 x 512 symbols, whole run", bench::with_unit(dry_time, "%.3f", "s"),
                   bench::with_unit(our_time, "%.3f", "s"), dry_time / our_time,
                   "<= 1.0 x real run", dry_time <= our_time);
  bench::print_row("dry run 127 x 512 symbols, peak RSS",
                   bench::with_unit(static_cast<double>(dry_peak), "%.0f", "KiB"),
                   bench::with_unit(static_cast<double>(our_peak), "%.0f", "KiB"),
                   static_cast<double>(dry_peak) / static_cast<double>(std::max(1L, our_peak)),
                   "<= 8192 KiB + " + std::to_string(would_write / 1024) + " KiB written",
                   dry_peak <= dry_budget);
  return 0;
}
