// The sweeps of the three-diskette installation with drive C: a qcow2 image, written through
// the qemu-nbd the program starts: the built program killed with SIGKILL at points spread over
// a run, and every call to the served disk (serving, reads, writes, flushes) failed in turn,
// sampled, in runs of the program in-process. After each, every file in the image (converted
// back to raw by qemu-img and read out with mcopy) is its old or its new self, and after the
// next run qemu-img check and fsck.fat -n find nothing, no in-flight record is left, and no
// qemu-nbd outlives the run that started it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/entry.h"
#include "emulator_images.h"
#include "fixed_disk_fixture.h"
#include "fixed_disks.h"
#include "install_fixture.h"
#include "killed_runs.h"
#include "screen/memory_display.h"
#include "sweep_checks.h"
#include "test_support.h"

namespace fx = install_fixture;
namespace fd = fixed_disks;
namespace fdf = fixed_disk_fixture;
namespace ei = emulator_images;

namespace {

const fd::DiskKind& Kind = fd::SmallFat16Mbr;
constexpr const char* CompletedText =
    "Installation and linking of optional libraries completed successfully.";

// The bytes of a qcow2 image holding the plan's fixed-disk tree, made once for runs that each
// start from a copy of it; empty when it could not be made.
std::string base_qcow2(const fx::Plan& plan) {
  TempDir root;
  fx::Layout layout = fx::lay_out(plan, root.path);
  if (!fdf::move_fixed_disk_into_image(layout, root / "disk.img", Kind)) return {};
  if (!ei::convert_from_raw(layout.fixed_disk, root / "disk.qcow2", ei::Qcow2)) return {};
  return read_file(root / "disk.qcow2");
}

// One run's fixture, on disk (where the flushes take long enough to be killed in): the
// diskettes as directories, C: a copy of the base qcow2 image, the keys and the output file.
struct ScratchRun {
  fx::ScratchDirectory scratch{true};
  fx::Layout layout;
  std::string keys;
  std::string output;
  ScratchRun(const fx::Plan& plan, const std::string& base) {
    layout = fx::lay_out(plan, scratch.path);
    fat_images::run("rm -rf " + fd::shell_quoted(layout.fixed_disk));
    layout.fixed_disk = scratch.path + "/disk.qcow2";
    write_file(layout.fixed_disk, base);
    keys = scratch.path + "/keys";
    output = scratch.path + "/output";
    write_file(keys, fx::installation_script(layout.diskettes.size()));
  }
  DriveMap map() const {
    DriveMap drives;
    for (const std::string& diskette : layout.diskettes) drives.directories[0].push_back(diskette);
    drives.directories[2].push_back(layout.fixed_disk);
    return drives;
  }
  /// The image converted back to raw by qemu-img, for mtools and fsck.fat; "" when it cannot
  /// be.
  std::string judged() const {
    const std::string raw = scratch.path + "/judged.img";
    ::unlink(raw.c_str());
    return ei::convert_to_raw(layout.fixed_disk, ei::Qcow2, raw) ? raw : std::string();
  }
};

// The files of the image, converted to raw and read out with mcopy, checked as the directory
// sweeps check theirs; false when the image could not be read out.
bool files_old_or_new(const fx::Plan& plan, const ScratchRun& run,
                      const fx::AcceptedIndexes& accepted, bool completed) {
  const std::string raw = run.judged();
  if (raw.empty()) {
    ADD_FAILURE() << "qemu-img cannot convert the image";
    return false;
  }
  const std::string out = run.scratch.path + "/out";
  fat_images::run("rm -rf " + fd::shell_quoted(out));
  if (!fdf::copy_tree_out(raw, Kind, out)) return false;
  fx::Layout seen = fdf::with_fixed_disk_at(run.layout, out);
  seen.root = out;
  for (const std::string& problem : fx::check_drives(plan, seen, accepted, completed))
    ADD_FAILURE() << problem;
  fat_images::run("rm -rf " + fd::shell_quoted(out));
  return true;
}

// What must hold once a run that followed an interrupted one completed: the image sound to
// qemu-img check and to fsck.fat, no record, no server.
void expect_sound_after_next_run(const ScratchRun& run) {
  const ei::Check checked = ei::check(run.layout.fixed_disk, ei::Qcow2);
  EXPECT_TRUE(checked.clean) << checked.text;
  const std::string raw = run.judged();
  ASSERT_FALSE(raw.empty());
  const fd::Output sound = fd::fsck(raw, Kind);
  EXPECT_TRUE(sound.succeeded) << sound.text;
  EXPECT_FALSE(file_exists(run.layout.fixed_disk + ".libgraft-inflight"));
  EXPECT_FALSE(file_exists(run.layout.fixed_disk + ".libgraft-serving"));
  EXPECT_EQ(ei::servers_left(run.scratch.path), std::vector<int>()) << "a qemu-nbd outlived it";
}

TEST(EmulatorFormatSweep, EveryKillIntoQcow2LeavesOldOrNewFilesAndNoServer) {
  const fx::Plan plan = fx::three_diskettes();
  const std::string base = base_qcow2(plan);
  ASSERT_FALSE(base.empty());
  std::string notices;
  double seconds_of_a_run = 0;
  {
    ScratchRun run(plan, base);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(fx::wait_end(fx::start_program(run.layout, run.keys, run.output)), 0)
        << read_file(run.output);
    seconds_of_a_run =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A run that ended leaves no note that it served the image: the next one need not check it.
    EXPECT_FALSE(file_exists(run.layout.fixed_disk + ".libgraft-serving"));
    const std::string raw = run.judged();
    ASSERT_FALSE(raw.empty());
    const std::string index = fd::get(raw, Kind, "VS/SYMBOLS/INDEX.VSL");
    ASSERT_GE(index.size(), 150u);
    notices = index.substr(50, 100);
  }

  // A few kill points spread evenly over a run, the first at its start (before the server was
  // connected, or while it starts); ten times as many in a full sweep.
  const int Spread = full_sweeps() ? 100 : 10;
  int kills = 0, records_left = 0, notes_left = 0, checks_unclean = 0, ended_first = 0;
  for (int point = 0; point < Spread; ++point) {
    ScratchRun run(plan, base);
    const fx::AcceptedIndexes accepted = fx::accepted_indexes(plan, run.layout.old_index, notices);
    const double kill_at = seconds_of_a_run * point / Spread;
    const pid_t child = fx::start_program(run.layout, run.keys, run.output);
    const auto start = std::chrono::steady_clock::now();
    bool killed = false;
    for (;;) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) break;
      if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >=
          kill_at) {
        ::kill(child, SIGKILL);
        fx::wait_end(child);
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
    EXPECT_EQ(ei::servers_left(run.scratch.path), std::vector<int>())
        << "a qemu-nbd outlived the killed run";
    if (file_exists(run.layout.fixed_disk + ".libgraft-inflight")) ++records_left;
    const bool note_left = file_exists(run.layout.fixed_disk + ".libgraft-serving");
    if (note_left) ++notes_left;
    // Clusters left allocated that nothing uses are only ever found beside the note, which
    // makes the next run check the image.
    if (!ei::check(run.layout.fixed_disk, ei::Qcow2).clean) {
      ++checks_unclean;
      EXPECT_TRUE(note_left) << "a damaged image without the note that makes the next run check it";
    }
    ASSERT_TRUE(files_old_or_new(plan, run, accepted, false));
    EXPECT_EQ(fx::wait_end(fx::start_program(run.layout, run.keys, run.output)), 0)
        << read_file(run.output);
    EXPECT_NE(read_file(run.output).find(CompletedText), std::string::npos);
    expect_sound_after_next_run(run);
    if (HasFailure()) break;
  }
  std::printf(
      "kill sweep into a qcow2 image: %d kills at %d points spread over a run of %.1f ms (%d runs "
      "ended first); %d left an in-flight record, %d the note that the image was served, %d an "
      "image qemu-img check complained of; "
      "every file old or new after each, no qemu-nbd left, qemu-img check and fsck.fat clean "
      "after the next run\n",
      kills, Spread, seconds_of_a_run * 1000, ended_first, records_left, notes_left,
      checks_unclean);
}

TEST(EmulatorFormatSweep, ARunKilledWhileItStartsItsServerLeavesNone) {
  // Kills every two milliseconds over a run's first tens of them: before qemu-nbd is started,
  // while it starts, before and after it is connected.
  const fx::Plan plan = fx::three_diskettes();
  const std::string base = base_qcow2(plan);
  ASSERT_FALSE(base.empty());
  constexpr int Kills = 20;
  int killed = 0, left = 0;
  for (int point = 0; point < Kills; ++point) {
    SCOPED_TRACE("killed " + std::to_string(2 * point) + " ms after the start");
    ScratchRun run(plan, base);
    const std::string before = read_file(run.layout.fixed_disk);
    const pid_t child = fx::start_program(run.layout, run.keys, run.output);
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * point));
    if (::kill(child, SIGKILL) == 0) ++killed;
    fx::wait_end(child);
    const std::vector<int> servers = ei::servers_left(run.scratch.path);
    left += static_cast<int>(servers.size());
    EXPECT_EQ(servers, std::vector<int>()) << "a qemu-nbd outlived the killed run";
    // A server that outlived its run would hold the directory's image for good.
    for (int server : servers) ::kill(server, SIGKILL);
    if (HasFailure()) break;
  }
  std::printf("early kills: %d runs killed in their first %d ms; %d qemu-nbd left after them\n",
              killed, 2 * Kills, left);
}

// Runs the whole program in-process on a file layer; the outcome text, or for a run that ended
// without one the line it ended with ("" when none).
std::string run_on(HostFiles& files, const ScratchRun& run) {
  MemoryDisplay display;
  DosDrives drives(files, run.map(), run.layout.diskettes[0]);
  ProgramState state(display, drives);
  display.type(fx::installation_keys(run.layout.diskettes.size()));
  try {
    program_main(state);
  } catch (const ProgramEnd& end) {
    return end.message;
  }
  return state.outcome == nullptr ? std::string() : reinterpret_cast<const char*>(state.outcome);
}

// The calls to the served disk that the sweep fails, and how many of each it fails at most
// (spread over those a run makes).
struct SweptKind {
  FileCall kind;
  const char* name;
  long at_most;
};
constexpr SweptKind SweptKinds[] = {
    {FileCall::ServeDisk, "serving", 4}, {FileCall::DiskSize, "size", 4},
    {FileCall::DiskFlush, "flush", 30},  {FileCall::DiskWrite, "write", 20},
    {FileCall::DiskRead, "read", 16},    {FileCall::CloseDisk, "close", 4},
};

TEST(EmulatorFormatSweep, EveryFailedCallToTheServedDiskLeavesOldOrNewFiles) {
  const fx::Plan plan = fx::three_diskettes();
  const std::string base = base_qcow2(plan);
  ASSERT_FALSE(base.empty());
  std::string notices;
  long made[static_cast<int>(FileCall::LastKind) + 1] = {};
  {
    ScratchRun run(plan, base);
    FailingFiles files;
    const std::string ending = run_on(files, run);
    ASSERT_EQ(ending.rfind(CompletedText, 0), 0u) << ending;
    for (const SweptKind& swept : SweptKinds)
      made[static_cast<int>(swept.kind)] = files.calls_of(swept.kind);
    const std::string raw = run.judged();
    ASSERT_FALSE(raw.empty());
    const std::string index = fd::get(raw, Kind, "VS/SYMBOLS/INDEX.VSL");
    ASSERT_GE(index.size(), 150u);
    notices = index.substr(50, 100);
  }
  long runs = 0, completed = 0, refused = 0, mended = 0;
  std::string covered;
  for (const SweptKind& swept : SweptKinds) {
    const long calls = made[static_cast<int>(swept.kind)];
    ASSERT_GT(calls, 0) << swept.name;
    std::set<long> failing;
    const long at_most = full_sweeps() ? calls : swept.at_most;
    for (long k = 0; k < at_most; ++k) failing.insert(1 + k * calls / at_most);
    failing.insert(calls);
    covered += " " + std::to_string(failing.size()) + " of " + std::to_string(calls) + " " +
               swept.name +
               (std::string(swept.name) == "serving" ? ""
                : std::string(swept.name) == "flush" ? "es"
                                                     : "s");
    for (long n : failing) {
      SCOPED_TRACE(std::string("failing ") + swept.name + " " + std::to_string(n));
      ScratchRun run(plan, base);
      const fx::AcceptedIndexes accepted =
          fx::accepted_indexes(plan, run.layout.old_index, notices);
      std::string ending;
      {
        FailingFiles files;
        files.fail_call_of(swept.kind, n);
        ending = run_on(files, run);
      }
      ++runs;
      const bool done = ending.rfind(CompletedText, 0) == 0;
      if (done) ++completed;
      // A refusal at the start names the image.
      const bool refused_at_start = ending.rfind("libgraft: ", 0) == 0 &&
                                    ending.find(run.layout.fixed_disk) != std::string::npos;
      if (refused_at_start) ++refused;
      EXPECT_TRUE(done || refused_at_start || ending.rfind("LIBGRAFT aborted.", 0) == 0) << ending;
      EXPECT_EQ(ei::servers_left(run.scratch.path), std::vector<int>())
          << "a qemu-nbd outlived the run";
      ASSERT_TRUE(files_old_or_new(plan, run, accepted, done));
      const std::string raw = run.judged();
      if (!fd::fsck(raw, Kind).succeeded || !ei::check(run.layout.fixed_disk, ei::Qcow2).clean ||
          file_exists(run.layout.fixed_disk + ".libgraft-inflight") ||
          file_exists(run.layout.fixed_disk + ".libgraft-serving")) {
        ++mended;
        RealFiles real;
        EXPECT_EQ(run_on(real, run).rfind(CompletedText, 0), 0u) << "the next run did not complete";
      }
      expect_sound_after_next_run(run);
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  std::printf(
      "fault sweep into a qcow2 image over NBD: %ld runs, failing in turn%s; %ld completed, %ld "
      "refused at the start; every file old or new, qemu-img check and fsck.fat clean at once or "
      "(%ld runs) after the next run, no qemu-nbd left\n",
      runs, covered.c_str(), completed, refused, mended);
}

}  // namespace
