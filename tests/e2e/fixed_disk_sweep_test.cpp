// The sweeps of the three-diskette installation with drive C: a hard-disk image: every file
// operation failed in turn (sampled past the first ones), and the power cut at every flush and
// at a sample of calls between with bounded random choices of what survives (for an image and,
// beside it, for a directory). After each run every file is its old or its new self, read out of
// the image with mcopy, and fsck.fat -n finds nothing, at once or after the next run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "driver/entry.h"
#include "expected_screens.h"
#include "fixed_disk_fixture.h"
#include "fixed_disks.h"
#include "install_fixture.h"
#include "power_cut_files.h"
#include "screen/memory_display.h"
#include "sweep_checks.h"
#include "test_support.h"

namespace fx = install_fixture;
namespace fd = fixed_disks;
namespace fdf = fixed_disk_fixture;

namespace {

const fd::DiskKind& Kind = fd::SmallFat16Mbr;
using expected::CompletedText;

// One run's fixture: the diskettes as directories, C: a copy of the base image (or, without
// one, the fixture's directory).
struct Site {
  fx::ScratchDirectory scratch;
  fx::Layout layout;
  Site(const fx::Plan& plan, const std::string& base_image) {
    layout = fx::lay_out(plan, scratch.path);
    if (!base_image.empty()) fdf::use_copy_of_image(layout, scratch.path, base_image);
  }
  DriveMap map() const {
    DriveMap drives;
    for (const std::string& diskette : layout.diskettes) drives.directories[0].push_back(diskette);
    drives.directories[2].push_back(layout.fixed_disk);
    return drives;
  }
};

// Runs the whole program in-process on a file layer; the outcome text, or for a run that ended
// without one the line it ended with ("" when none).
std::string run_on(HostFiles& files, const Site& site) {
  MemoryDisplay display;
  DosDrives drives(files, site.map(), site.layout.diskettes[0]);
  ProgramState state(display, drives);
  display.type(fx::installation_keys(site.layout.diskettes.size()));
  try {
    program_main(state);
  } catch (const ProgramEnd& end) {
    return end.message;
  }
  return state.outcome == nullptr ? std::string() : reinterpret_cast<const char*>(state.outcome);
}

// Whether a run ended on an outcome, or was refused at the start because the image could not be
// opened, read or locked.
bool acceptable_ending(const std::string& ending, const Site& site, bool& completed,
                       bool& refused) {
  completed = ending.rfind(CompletedText, 0) == 0;
  // A refusal at the start names the image: it cannot be opened, read, locked, or recorded.
  refused = ending.rfind("libgraft: ", 0) == 0 &&
            ending.find(site.layout.fixed_disk) != std::string::npos;
  return completed || refused || ending.rfind("LIBGRAFT aborted.", 0) == 0;
}

// What the checks after the interrupted runs saw.
struct Tally {
  long runs = 0;
  long completed = 0;
  long mended_by_next_run = 0;
  long refused = 0;  // at the start, the image not opened
};

// The files of the image, read out with mcopy, checked as the directory sweeps check theirs;
// then fsck.fat, and when it finds something, the next (undisturbed) run and fsck.fat again.
void check_image(const fx::Plan& plan, Site& site, const fx::AcceptedIndexes& accepted,
                 bool completed, Tally& tally) {
  ++tally.runs;
  if (completed) ++tally.completed;
  {
    const std::string out = site.scratch.path + "/out";
    ASSERT_TRUE(fdf::copy_tree_out(site.layout.fixed_disk, Kind, out));
    fx::Layout seen = fdf::with_fixed_disk_at(site.layout, out);
    seen.root = out;
    for (const std::string& problem : fx::check_drives(plan, seen, accepted, completed))
      ADD_FAILURE() << problem;
    fat_images::run("rm -rf " + fd::shell_quoted(out));
  }
  if (fd::fsck(site.layout.fixed_disk, Kind).succeeded) return;
  ++tally.mended_by_next_run;
  RealFiles files;
  EXPECT_EQ(run_on(files, site).rfind(CompletedText, 0), 0u) << "the next run did not complete";
  const fd::Output checked = fd::fsck(site.layout.fixed_disk, Kind);
  EXPECT_TRUE(checked.succeeded) << checked.text;
  EXPECT_FALSE(file_exists(site.layout.fixed_disk + ".libgraft-inflight"));
}

// The run without a disturbance: it completes; gives the notices it writes and its calls.
struct Baseline {
  std::string notices;
  long calls = 0;
  std::vector<long> flushes;
};

TEST(FixedDiskSweep, EveryFailedFileOperationLeavesOldOrNewFilesAndASoundImage) {
  const fx::Plan plan = fx::three_diskettes();
  const std::string base = fdf::base_image(plan, Kind);
  ASSERT_FALSE(base.empty());
  Baseline baseline;
  {
    Site site(plan, base);
    FailingFiles files;
    ASSERT_EQ(run_on(files, site).rfind(CompletedText, 0), 0u);
    baseline.calls = files.calls();
    const std::string written = fd::get(site.layout.fixed_disk, Kind, "VS/SYMBOLS/INDEX.VSL");
    ASSERT_GE(written.size(), 150u);
    baseline.notices = written.substr(50, 100);
  }
  // Every call of the first ones fails in turn; past them, a spread sample to the end (every
  // call in a full sweep).
  const long EveryCallUpTo = full_sweeps() ? baseline.calls + 1 : 200;
  constexpr long SampledRuns = 150;
  std::set<long> failing;
  for (long n = 1; n <= baseline.calls + 1; ++n)
    if (n <= EveryCallUpTo || (n - EveryCallUpTo) % (baseline.calls / SampledRuns + 1) == 0)
      failing.insert(n);
  failing.insert(baseline.calls);
  Tally tally;
  for (long n : failing) {
    SCOPED_TRACE("failing file operation " + std::to_string(n));
    Site site(plan, base);
    const fx::AcceptedIndexes accepted =
        fx::accepted_indexes(plan, site.layout.old_index, baseline.notices);
    FailingFiles files;
    files.fail_call(n);
    const std::string ending = run_on(files, site);
    bool completed = false;
    bool refused = false;
    EXPECT_TRUE(acceptable_ending(ending, site, completed, refused)) << ending;
    if (refused) ++tally.refused;
    check_image(plan, site, accepted, completed, tally);
    if (HasFailure()) break;
  }
  const std::string chosen =
      full_sweeps() ? std::string("every one")
                    : "every one up to " + std::to_string(EveryCallUpTo) + ", then a sample";
  // The runs past the last call fail nothing: they are the run as it was.
  const long failed = static_cast<long>(
      std::count_if(failing.begin(), failing.end(), [&](long n) { return n <= baseline.calls; }));
  std::printf(
      "fault sweep into a hard-disk image: %ld of %ld file operations failed in turn (%s), %ld "
      "runs in all, %ld completed, %ld refused at the start; every file old or new, fsck.fat "
      "clean at once or (%ld runs) after the next run\n",
      failed, baseline.calls, chosen.c_str(), tally.runs, tally.completed, tally.refused,
      tally.mended_by_next_run);
}

// The points of a run where the power is cut: just before and just after every flush, and a
// spread sample of the calls between.
std::set<long> cut_points(const Baseline& baseline, long sampled) {
  std::set<long> cuts;
  for (long flush : baseline.flushes) {
    cuts.insert(flush);
    cuts.insert(flush + 1);
  }
  const long step = full_sweeps() ? 1 : baseline.calls / sampled + 1;
  for (long call = 1; call <= baseline.calls; call += step) cuts.insert(call);
  return cuts;
}

// How much the cuts kept and lost, summed.
struct CutTally {
  long cuts = 0;
  PowerCutFiles::Losses losses;
  void add(const PowerCutFiles::Losses& these) {
    ++cuts;
    losses.writes_kept += these.writes_kept;
    losses.writes_lost += these.writes_lost;
    losses.writes_torn += these.writes_torn;
    losses.directory_changes_kept += these.directory_changes_kept;
    losses.directory_changes_lost += these.directory_changes_lost;
  }
  void print(const char* into, long calls, unsigned seeds) const {
    std::printf(
        "power-cut sweep into %s: %ld cuts over %ld calls (%s; %u random choices of what "
        "survives at each), %ld unflushed writes kept, %ld lost, %ld torn, %ld directory changes "
        "kept, %ld lost\n",
        into, cuts, calls, full_sweeps() ? "every call" : "each flush, and a sample between", seeds,
        losses.writes_kept, losses.writes_lost, losses.writes_torn, losses.directory_changes_kept,
        losses.directory_changes_lost);
  }
};

// Runs the undisturbed installation on a power-cut layer; its calls, flushes and notices.
Baseline power_baseline(const fx::Plan& plan, const std::string& base) {
  Baseline baseline;
  Site site(plan, base);
  PowerCutFiles files(0);
  EXPECT_EQ(run_on(files, site).rfind(CompletedText, 0), 0u);
  files.cut();
  baseline.calls = files.calls();
  baseline.flushes = files.flush_calls();
  const std::string written = base.empty()
                                  ? read_file(site.layout.library_directory + "/INDEX.VSL")
                                  : fd::get(site.layout.fixed_disk, Kind, "VS/SYMBOLS/INDEX.VSL");
  EXPECT_GE(written.size(), 150u);
  if (written.size() >= 150) baseline.notices = written.substr(50, 100);
  return baseline;
}

constexpr unsigned CutSeeds = 2;
constexpr long SampledCuts = 100;

TEST(FixedDiskSweep, APowerCutAnywhereLeavesOldOrNewFilesAndTheNextRunASoundImage) {
  const fx::Plan plan = fx::three_diskettes();
  const std::string base = fdf::base_image(plan, Kind);
  ASSERT_FALSE(base.empty());
  const Baseline baseline = power_baseline(plan, base);
  ASSERT_FALSE(baseline.notices.empty());
  CutTally cuts;
  Tally tally;
  for (long cut : cut_points(baseline, SampledCuts)) {
    for (unsigned seed = 1; seed <= CutSeeds; ++seed) {
      SCOPED_TRACE("cut at call " + std::to_string(cut) + ", seed " + std::to_string(seed));
      Site site(plan, base);
      const fx::AcceptedIndexes accepted =
          fx::accepted_indexes(plan, site.layout.old_index, baseline.notices);
      bool completed = false;
      {
        PowerCutFiles files(seed * 7919u + static_cast<unsigned>(cut));
        files.cut_at_call(cut);
        completed = run_on(files, site).rfind(CompletedText, 0) == 0;
        files.cut();
        cuts.add(files.losses());
      }
      check_image(plan, site, accepted, completed, tally);
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  cuts.print("a hard-disk image", baseline.calls, CutSeeds);
  std::printf(
      "  every file old or new after each cut, fsck.fat clean at once or (%ld cuts) after "
      "the next run\n",
      tally.mended_by_next_run);
}

TEST(FixedDiskSweep, APowerCutAnywhereLeavesOldOrNewFilesInADirectory) {
  const fx::Plan plan = fx::three_diskettes();
  const Baseline baseline = power_baseline(plan, "");
  ASSERT_FALSE(baseline.notices.empty());
  CutTally cuts;
  long left_temporaries = 0;
  for (long cut : cut_points(baseline, SampledCuts)) {
    for (unsigned seed = 1; seed <= CutSeeds; ++seed) {
      SCOPED_TRACE("cut at call " + std::to_string(cut) + ", seed " + std::to_string(seed));
      Site site(plan, "");
      const fx::AcceptedIndexes accepted =
          fx::accepted_indexes(plan, site.layout.old_index, baseline.notices);
      bool completed = false;
      {
        PowerCutFiles files(seed * 7919u + static_cast<unsigned>(cut));
        files.cut_at_call(cut);
        completed = run_on(files, site).rfind(CompletedText, 0) == 0;
        files.cut();
        cuts.add(files.losses());
      }
      for (const std::string& problem :
           fx::check_drives(plan, site.layout, accepted, completed, true))
        ADD_FAILURE() << problem;
      if (!fx::check_drives(plan, site.layout, accepted, completed, false).empty())
        ++left_temporaries;
      // The next run installs again and leaves no temporary file behind.
      RealFiles files;
      EXPECT_EQ(run_on(files, site).rfind(CompletedText, 0), 0u);
      for (const std::string& directory :
           {site.layout.library_directory, site.layout.second_directory})
        for (const std::string& name : directory_names(directory))
          EXPECT_FALSE(is_temporary_name(name)) << directory << "/" << name;
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  cuts.print("a directory", baseline.calls, CutSeeds);
  std::printf(
      "  every file old or new after each cut (%ld left temporary files, which the next "
      "run removed)\n",
      left_temporaries);
}

}  // namespace
