// The I/O fault sweep: one complete three-diskette installation, run again and again with the
// n-th host file operation failing, for every n, until a run gets through its last operation
// without meeting the failure. After every run the program must have ended on one of its own
// outcome texts, and the drives must hold only old or complete files and no temporary file. The
// sweep runs with the diskettes as directories, and again with them as diskette images.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "diskette_images.h"
#include "driver/entry.h"
#include "expected_screens.h"
#include "install_fixture.h"
#include "sweep_checks.h"
#include "test_support.h"

namespace fx = install_fixture;

namespace {

constexpr const char* AbortedText = "LIBGRAFT aborted.";
using expected::CompletedText;

// What one run left behind besides the files.
struct RunResult {
  bool failure_happened = false;
  long calls = 0;
  bool key_queue_spent = false;
  int end_status = 0;
  std::string outcome;
  std::string screen;  // the rows of the last screen, for messages
};

// The diskettes of one sweep: the fixture's directories, or images of them.
struct Diskettes {
  std::vector<std::string> paths;
  std::string working_directory;  // where the program starts
};

/// The diskettes as the fixture's directories, the program started in the first; or as the
/// images, the program started in the fixture's root (on no drive).
Diskettes diskettes_of(const fx::Layout& layout, const std::vector<std::string>& images) {
  if (images.empty()) return {layout.diskettes, layout.diskettes[0]};
  return {images, layout.root};
}

/// Runs the whole program once on the fixture with the n-th file operation failing (0: none).
RunResult run_once(const fx::Layout& layout, const Diskettes& diskettes, long fail_at) {
  DriveMap map;
  for (const std::string& diskette : diskettes.paths) map.directories[0].push_back(diskette);
  map.directories[2].push_back(layout.fixed_disk);
  // The drives are made inside the sweep: finding the current drive asks the host too.
  TestProgram program(map, diskettes.working_directory, fail_at);
  program.display.type(fx::installation_keys(layout.diskettes.size()));
  RunResult result;
  try {
    program_main(*program.state);
  } catch (const ProgramEnd& end) {
    result.key_queue_spent = true;
    result.end_status = end.status;
  }
  result.failure_happened = program.files.failed();
  result.calls = program.files.calls();
  if (program.state->outcome != nullptr)
    result.outcome = reinterpret_cast<const char*>(program.state->outcome);
  for (int row = 0; row < ScreenRows; ++row)
    result.screen += program.display.trimmed_row(row) + "\n";
  return result;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

/// Sweeps the installation from diskette directories or from images of them.
void sweep(bool as_images) {
  const fx::Plan plan = fx::three_diskettes();
  const char* kind = as_images ? "diskette images" : "diskette directories";
  // The images are never written, so one set of 720 KB images serves every run.
  fx::ScratchDirectory image_folder;
  std::vector<std::string> images;
  if (as_images) {
    const fx::Layout source = fx::lay_out(plan, image_folder.path);
    images = diskette_images::images_of_diskettes(source.diskettes, image_folder.path,
                                                  diskette_images::Formats[2], 981173106);
    ASSERT_EQ(images.size(), plan.diskettes.size());
  }
  std::vector<std::string> images_before;
  for (const std::string& image : images) images_before.push_back(fx::get_file(image));

  // The run without a failure: it completes and gives the notices the program writes.
  std::string notices;
  long baseline_calls = 0;
  {
    fx::ScratchDirectory scratch;
    fx::Layout layout = fx::lay_out(plan, scratch.path);
    const Diskettes diskettes = diskettes_of(layout, images);
    RunResult baseline = run_once(layout, diskettes, 0);
    ASSERT_FALSE(baseline.key_queue_spent) << baseline.screen;
    ASSERT_TRUE(starts_with(baseline.outcome, CompletedText)) << baseline.screen;
    std::string written = fx::get_file(layout.library_directory + "/INDEX.VSL");
    ASSERT_GE(written.size(), 150u);
    notices = written.substr(50, 100);
    ASSERT_EQ(written, fx::new_index(plan, layout.old_index, notices, {true, true, true}));
    ASSERT_EQ(fx::get_file(layout.second_directory + "/INDEX.VSL"), written);
    baseline_calls = baseline.calls;
  }

  std::map<std::string, int> outcomes;
  long failed_operations = 0;
  for (long n = 1;; ++n) {
    ASSERT_LE(n, baseline_calls + 1) << "runs went on past the operations of a clean run";
    fx::ScratchDirectory scratch;
    fx::Layout layout = fx::lay_out(plan, scratch.path);
    const Diskettes diskettes = diskettes_of(layout, images);
    fx::AcceptedIndexes accepted = fx::accepted_indexes(plan, layout.old_index, notices);
    RunResult run = run_once(layout, diskettes, n);
    SCOPED_TRACE("failing file operation " + std::to_string(n));
    if (!run.failure_happened) {
      EXPECT_TRUE(starts_with(run.outcome, CompletedText)) << run.screen;
      break;
    }
    ++failed_operations;
    EXPECT_FALSE(run.key_queue_spent)
        << "the run waited for a key after the script (status " << run.end_status << ")\n"
        << run.screen;
    bool completed = starts_with(run.outcome, CompletedText);
    bool aborted = starts_with(run.outcome, AbortedText);
    EXPECT_TRUE(completed || aborted) << "outcome: '" << run.outcome << "'\n" << run.screen;
    ++outcomes[completed ? "completed" : aborted ? "aborted" : "none"];
    for (const std::string& problem : fx::check_drives(plan, layout, accepted, completed))
      ADD_FAILURE() << problem;
    for (std::size_t d = 0; d < images.size(); ++d)
      if (fx::get_file(images[d]) != images_before[d])
        ADD_FAILURE() << "diskette image changed: " << images[d];
    if (::testing::Test::HasFailure())
      break;  // one failing n tells the story; the rest would repeat it
  }
  if (::testing::Test::HasFailure())
    std::printf(
        "fault sweep from %s: %ld file operations failed in turn, then a run went wrong (see "
        "the failures above)\n",
        kind, failed_operations);
  else
    std::printf(
        "fault sweep from %s: %ld file operations failed in turn, every file old or new after "
        "each (%d runs completed, %d aborted)\n",
        kind, failed_operations, outcomes["completed"], outcomes["aborted"]);
}

}  // namespace

TEST(FaultSweep, EveryFailedFileOperationLeavesOldOrCompleteFiles) {
  sweep(false);
}

TEST(FaultSweep, EveryFailedFileOperationFromDisketteImagesLeavesOldOrCompleteFiles) {
  sweep(true);
}
