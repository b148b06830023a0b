// The kill sweep with drive C: a hard-disk image: the three-diskette installation run by the
// built program and killed with SIGKILL at points spread over a whole run. After each kill every
// file in the image, read out with mcopy, is its old or its new self; fsck.fat -n finds nothing
// at once or after the next run, which completes and leaves no in-flight record.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "expected_screens.h"
#include "fixed_disk_fixture.h"
#include "fixed_disks.h"
#include "install_fixture.h"
#include "killed_runs.h"
#include "sweep_checks.h"
#include "test_support.h"

namespace fx = install_fixture;
namespace fd = fixed_disks;
namespace fdf = fixed_disk_fixture;

namespace {

const fd::DiskKind& Kind = fd::SmallFat16Mbr;
using expected::CompletedText;

// One run's fixture with C: a copy of the base image.
struct ImageRun : fx::ScratchRun {
  ImageRun(const fx::Plan& plan, const std::string& base) : ScratchRun(plan) {
    fdf::use_copy_of_image(layout, scratch.path, base);
  }
};

using fx::wait_end;

pid_t start_program(const fx::ScratchRun& run) {
  return fx::start_program(run.layout, run.keys, run.output);
}

TEST(FixedDiskKillSweep, EveryKillLeavesOldOrNewFilesAndTheNextRunASoundImage) {
  const fx::Plan plan = fx::three_diskettes();
  const std::string base = fdf::base_image(plan, Kind);
  ASSERT_FALSE(base.empty());
  std::string notices;
  double seconds_of_a_run = 0;
  {
    ImageRun run(plan, base);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_end(start_program(run)), 0) << read_file(run.output);
    seconds_of_a_run =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string index = fd::get(run.layout.fixed_disk, Kind, "VS/SYMBOLS/INDEX.VSL");
    ASSERT_GE(index.size(), 150u);
    notices = index.substr(50, 100);
  }

  // Kill points spread evenly over a run, the first at its start (ten times as many in a full
  // sweep).
  const int Spread = full_sweeps() ? 400 : 40;
  int kills = 0, records_left = 0, mended = 0, ended_first = 0;
  for (int point = 0; point < Spread; ++point) {
    ImageRun run(plan, base);
    const fx::AcceptedIndexes accepted = fx::accepted_indexes(plan, run.layout.old_index, notices);
    const double kill_at = seconds_of_a_run * point / Spread;
    const pid_t child = start_program(run);
    const auto start = std::chrono::steady_clock::now();
    bool killed = false;
    for (;;) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) break;
      if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >=
          kill_at) {
        ::kill(child, SIGKILL);
        wait_end(child);
        killed = true;
        break;
      }
    }
    if (!killed) {
      ++ended_first;
      continue;
    }
    ++kills;
    SCOPED_TRACE("kill " + std::to_string(kills) + " at " + std::to_string(kill_at) + " s");
    if (file_exists(run.layout.fixed_disk + ".libgraft-inflight")) ++records_left;
    const std::string out = run.scratch.path + "/out";
    ASSERT_TRUE(fdf::copy_tree_out(run.layout.fixed_disk, Kind, out));
    fx::Layout seen = fdf::with_fixed_disk_at(run.layout, out);
    seen.root = out;
    for (const std::string& problem : fx::check_drives(plan, seen, accepted, false))
      ADD_FAILURE() << problem;
    if (!fd::fsck(run.layout.fixed_disk, Kind).succeeded) ++mended;
    EXPECT_EQ(wait_end(start_program(run)), 0) << read_file(run.output);
    EXPECT_NE(read_file(run.output).find(CompletedText), std::string::npos);
    const fd::Output checked = fd::fsck(run.layout.fixed_disk, Kind);
    EXPECT_TRUE(checked.succeeded) << checked.text;
    EXPECT_FALSE(file_exists(run.layout.fixed_disk + ".libgraft-inflight"));
    if (HasFailure()) break;
  }
  std::printf(
      "kill sweep into a hard-disk image: %d kills at %d points spread over a run of %.1f ms "
      "(%d runs ended first); %d left an in-flight record, %d an image fsck.fat complained of; "
      "every file old or new after each, fsck.fat clean after the next run\n",
      kills, Spread, seconds_of_a_run * 1000, ended_first, records_left, mended);
}

}  // namespace
