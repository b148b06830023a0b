// A whole three-diskette installation over the held file layer: the same screens, keys and
// outcome as the installation over the real files, the files it would have written visible
// through the layer, and the fixture tree unchanged; also with every file call below failed in
// turn.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/entry.h"
#include "failing_files.h"
#include "host_tree.h"
#include "install_fixture.h"
#include "platform/held_files.h"
#include "run/run_report.h"
#include "screen/memory_display.h"
#include "screen/screens_log.h"

namespace fx = install_fixture;

namespace {

// An in-memory display that keeps a picture of the screen at every key wait.
struct PictureDisplay : MemoryDisplay {
  std::vector<std::string> pictures;
  KeyCode wait_key(bool discard_typed_ahead) override {
    pictures.push_back(screen_picture(screen));
    return MemoryDisplay::wait_key(discard_typed_ahead);
  }
};

// What a run showed and how it ended.
struct RunSeen {
  std::vector<std::string> pictures;
  std::string outcome;
  std::string report;
  bool keys_ran_out = false;
};

// Runs the whole program on the layout over the given files.
RunSeen run_installation(HostFiles& files, const fx::Layout& layout) {
  DriveMap map;
  for (const std::string& diskette : layout.diskettes) map.directories[0].push_back(diskette);
  map.directories[2].push_back(layout.fixed_disk);
  DosDrives drives(files, map, layout.diskettes[0]);
  PictureDisplay display;
  display.type(fx::installation_keys(layout.diskettes.size()));
  ProgramState state(display, drives);
  RunReport report;
  state.report = &report;
  RunSeen run;
  try {
    program_main(state);
  } catch (const ProgramEnd&) {
    run.keys_ran_out = true;
  }
  if (state.outcome != nullptr) run.outcome = reinterpret_cast<const char*>(state.outcome);
  run.pictures = std::move(display.pictures);
  run.report = report.text();
  return run;
}

// A file's bytes as read through a file layer, or "<missing>".
std::string read_through(HostFiles& files, const std::string& path) {
  const FileHandle handle = files.open(path, O_RDONLY, 0);
  if (!handle.is_open()) return "<missing>";
  std::string bytes;
  char buffer[8192];
  for (long got; (got = files.read(handle, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(got));
  files.close(handle);
  return bytes;
}

TEST(HeldInstallation, SameScreensAndOutcomeAsTheRealRunAndNothingWritten) {
  const fx::Plan plan = fx::three_diskettes();
  fx::ScratchDirectory real_scratch;
  fx::ScratchDirectory held_scratch;
  const fx::Layout real_layout = fx::lay_out(plan, real_scratch.path);
  const fx::Layout held_layout = fx::lay_out(plan, held_scratch.path);
  const tree::Snapshot before = tree::snapshot(held_layout.root);

  RealFiles real;
  const RunSeen real_run = run_installation(real, real_layout);
  HeldFiles held(real);
  const RunSeen held_run = run_installation(held, held_layout);

  ASSERT_FALSE(real_run.keys_ran_out);
  EXPECT_EQ(real_run.outcome.rfind("Installation and linking", 0), 0u) << real_run.outcome;
  EXPECT_FALSE(held_run.keys_ran_out);
  EXPECT_EQ(held_run.outcome, real_run.outcome);
  EXPECT_EQ(held_run.pictures, real_run.pictures);
  // The report of what would have been written is the report of what was.
  EXPECT_EQ(held_run.report, real_run.report);
  EXPECT_NE(real_run.report.find("index\tC:\\VS\\TYPE\\INDEX.VSL\t"), std::string::npos)
      << real_run.report;
  EXPECT_EQ(tree::differences(before, tree::snapshot(held_layout.root)),
            std::vector<std::string>{});

  // Through the layer, the library directories hold what the real run left on its disk.
  const std::pair<std::string, std::string> directories[] = {
      {real_layout.library_directory, held_layout.library_directory},
      {real_layout.second_directory, held_layout.second_directory}};
  for (const auto& [real_directory, held_directory] : directories) {
    std::vector<std::string> real_names;
    std::vector<std::string> held_names;
    ASSERT_EQ(real.list(real_directory, real_names), 0);
    ASSERT_EQ(held.list(held_directory, held_names), 0);
    EXPECT_EQ(held_names, real_names) << held_directory;
    for (const std::string& name : real_names) {
      SCOPED_TRACE(held_directory + "/" + name);
      EXPECT_TRUE(read_through(held, held_directory + "/" + name) ==
                  fx::get_file(real_directory + "/" + name));
      FileStatus real_status;
      FileStatus held_status;
      ASSERT_EQ(real.status(real_directory + "/" + name, real_status), 0);
      ASSERT_EQ(held.status(held_directory + "/" + name, held_status), 0);
      EXPECT_EQ(held_status.size, real_status.size);
      EXPECT_EQ(held_status.mode, real_status.mode);
      if (name == "INDEX.VSL") continue;
      // A copy has its source's time, any other file its own.
      std::string source = held_directory + "/" + name;
      for (const std::string& diskette : held_layout.diskettes)
        if (fx::get_file(diskette + "/" + name).size() > 0) source = diskette + "/" + name;
      FileStatus source_status;
      ASSERT_EQ(real.status(source, source_status), 0);
      EXPECT_EQ(held_status.modified, source_status.modified);
    }
  }
}

TEST(HeldInstallation, EveryFailedCallBelowLeavesTheDiskUnchanged) {
  const fx::Plan plan = fx::three_diskettes();
  fx::ScratchDirectory scratch;
  const fx::Layout layout = fx::lay_out(plan, scratch.path);
  const tree::Snapshot before = tree::snapshot(layout.root);
  constexpr long Limit = 20000;
  long n = 1;
  for (bool got_through = false; !got_through && n <= Limit; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    FailingFiles failing;
    failing.fail_call(n);
    RunSeen run;
    {
      HeldFiles held(failing);
      run = run_installation(held, layout);
    }
    got_through = !failing.failed();
    EXPECT_FALSE(run.keys_ran_out) << "the run waited for a key after the script";
    const bool ended = run.outcome.rfind("Installation and linking", 0) == 0 ||
                       run.outcome.rfind("LIBGRAFT aborted.", 0) == 0;
    EXPECT_TRUE(ended) << run.outcome;
    const std::vector<std::string> changes = tree::differences(before, tree::snapshot(layout.root));
    EXPECT_EQ(changes, std::vector<std::string>{});
    if (HasFailure()) break;
  }
  EXPECT_LE(n, Limit) << "no run got through";
  std::printf("held installation sweep: calls 1 to %ld failed in turn\n", n - 1);
}

}  // namespace
