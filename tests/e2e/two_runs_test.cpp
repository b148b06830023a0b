// Two runs on one fixed disk: the built program holds each library directory while it runs, a
// second run that finds one held is refused before it changes anything, and the temporary files
// that a run removes are only those of the program's own form, left by runs that have ended.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "directory_holder.h"
#include "expected_screens.h"
#include "host_tree.h"
#include "install_fixture.h"
#include "program_run.h"
#include "sweep_checks.h"
#include "test_support.h"
#include "tmux_session.h"

namespace fx = install_fixture;

namespace {

using expected::CompletedOutput;

using tmux_session::eventually;
using tmux_session::shell_quoted;

// The three-diskette fixture, and runs of the built program on it with a key script.
struct TwoRuns : ::testing::Test {
  fx::ScratchDirectory scratch;
  TempDir work;
  fx::Plan plan = fx::three_diskettes();
  fx::Layout layout = fx::lay_out(plan, scratch.path);

  ProgramRun run_with_keys(const std::string& keys) {
    return run_program(work.path, layout.diskettes[0], fx::drive_arguments(layout), keys);
  }

  // The new index of both library directories after a completed run that installed the chosen
  // diskettes. The two notices are the program's own texts; they are taken from the file and
  // only checked to be printable.
  void expect_new_indexes(const std::vector<bool>& installed) {
    const std::string written = read_file(layout.library_directory + "/INDEX.VSL");
    ASSERT_GE(written.size(), 150u);
    const std::string notices = written.substr(50, 100);
    for (char c : notices) EXPECT_TRUE(c >= ' ' && c < 0x7F);
    const std::string expected = fx::new_index(plan, layout.old_index, notices, installed);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(read_file(layout.second_directory + "/INDEX.VSL"), expected);
    for (const std::string& problem : fx::check_drives(
             plan, layout, fx::accepted_indexes(plan, layout.old_index, notices), true))
      ADD_FAILURE() << problem;
  }
};

// The first run in a real terminal (a private tmux server), so that it can be held at a prompt
// with its locks taken while the second one runs.
struct TwoRunsInATerminal : TwoRuns {
  tmux_session::Session session{"libgraft-two-runs"};

  void SetUp() override {
    if (!tmux_session::installed()) GTEST_SKIP() << "tmux is not installed";
    std::string program = "cd " + shell_quoted(layout.diskettes[0]) +
                          " && TERM=xterm-256color LC_ALL=C.UTF-8 " + shell_quoted(LIBGRAFT_BINARY);
    for (const std::string& argument : fx::drive_arguments(layout))
      program += " " + shell_quoted(argument);
    program += "; echo $? > " + shell_quoted(work / "status") + "; exec cat";
    session.start(work, "exec sh -c " + shell_quoted(program));
  }

  void TearDown() override { session.stop(); }

  std::string tmux(const std::string& arguments) { return session.tmux(arguments); }

  bool pane_shows(const std::string& text) { return session.shows(text); }

  // The first run's exit status once it has ended; -1 before.
  int status() { return tmux_session::exit_status_in(work / "status"); }
};

TEST_F(TwoRunsInATerminal, ASecondRunIsRefusedWhileTheFirstWaitsAndTheFirstThenCompletes) {
  ASSERT_TRUE(eventually([&] { return pane_shows("LIBGRAFT INSTALLATION MENU"); }));
  tmux("send-keys F");
  ASSERT_TRUE(eventually([&] { return pane_shows("WINDOWS DIRECTORY FOR LIBGRAFT"); }));
  tmux("send-keys Enter");
  // The first diskette is copied and linked; the run waits for the next one.
  ASSERT_TRUE(eventually([&] { return pane_shows("INSERT ANOTHER DISKETTE"); }));
  EXPECT_EQ(read_file(layout.library_directory + "/DLIB2.VSL"), layout.source_files["DLIB2.VSL"]);

  // A temporary file of the first run's own form, as its copies are while they are written.
  const pid_t first_pid = session.program_pid();
  ASSERT_GT(first_pid, 0);
  const std::string in_progress =
      layout.library_directory + "/.libgraft-" + std::to_string(first_pid) + "-90.tmp";
  write_file(in_progress, "a copy being written");
  const tree::Snapshot before = tree::snapshot(layout.root);

  const ProgramRun second = run_with_keys(fx::installation_script(3));
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.errors, "libgraft: C:\\VS\\SYMBOLS is in use by another run of libgraft\n");
  EXPECT_EQ(second.output, "");
  EXPECT_EQ(tree::differences(before, tree::snapshot(layout.root)), std::vector<std::string>{})
      << "the refused run changed the fixed disk";
  EXPECT_EQ(read_file(in_progress), "a copy being written");

  ASSERT_EQ(::unlink(in_progress.c_str()), 0);
  tmux("send-keys E");
  ASSERT_TRUE(eventually([&] { return status() != -1; }));
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(pane_shows("Installation and linking of optional libraries completed successfully."));
  expect_new_indexes({true, false, false});
}

TEST_F(TwoRunsInATerminal, ALibraryDirectorySwappedForALinkWhileTheRunWaitsKeepsItsFiles) {
  ASSERT_TRUE(eventually([&] { return pane_shows("LIBGRAFT INSTALLATION MENU"); }));
  tmux("send-keys F");
  ASSERT_TRUE(eventually([&] { return pane_shows("WINDOWS DIRECTORY FOR LIBGRAFT"); }));
  tmux("send-keys Enter");
  ASSERT_TRUE(eventually([&] { return pane_shows("INSERT ANOTHER DISKETTE"); }));

  // Whoever may write C:\VS moves the library directory aside and puts a link to a directory
  // of their own under its name, while the run waits for the next diskette.
  const std::string moved = layout.fixed_disk + "/VS/MOVED";
  const std::string elsewhere = layout.root + "/elsewhere";
  make_directory(elsewhere);
  ASSERT_EQ(::rename(layout.library_directory.c_str(), moved.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), layout.library_directory.c_str()), 0);

  tmux("send-keys C");
  ASSERT_TRUE(eventually([&] { return file_exists(moved + "/DLIB4.VSL"); }));
  ASSERT_TRUE(eventually([&] { return pane_shows("INSERT ANOTHER DISKETTE"); }));
  tmux("send-keys E");
  ASSERT_TRUE(eventually([&] { return status() != -1; }));
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(pane_shows("Installation and linking of optional libraries completed successfully."));
  EXPECT_EQ(directory_names(elsewhere), std::vector<std::string>{})
      << "files were written through the link";

  // Put back where it was, the directory holds what the run installed and its new index.
  ASSERT_EQ(::unlink(layout.library_directory.c_str()), 0);
  ASSERT_EQ(::rename(moved.c_str(), layout.library_directory.c_str()), 0);
  EXPECT_EQ(read_file(layout.library_directory + "/DLIB4.VSL"), layout.source_files["DLIB4.VSL"]);
  expect_new_indexes({true, true, false});
}

TEST_F(TwoRuns, ADirectoryHeldByAnotherProgramRefusesTheRunBeforeAnyChange) {
  // The typeface directory, slot 2, is held by flock(1) as by another run; the library
  // directory is free and holds a stale temporary file, which the refused run must leave too.
  const std::string stale = layout.library_directory + "/.libgraft-4242-0.tmp";
  write_file(stale, "left by a killed run");
  DirectoryHolder holder(layout.second_directory);
  ASSERT_GT(holder.pid, 0);
  const bool held = holder.wait_until_held();
  const tree::Snapshot before = tree::snapshot(layout.root);

  const ProgramRun refused = held ? run_with_keys(fx::installation_script(3)) : ProgramRun{};
  holder.release();
  ASSERT_TRUE(held) << "flock(1) did not take the lock";
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.errors, "libgraft: C:\\VS\\TYPE is in use by another run of libgraft\n");
  EXPECT_EQ(refused.output, "");
  EXPECT_EQ(tree::differences(before, tree::snapshot(layout.root)), std::vector<std::string>{})
      << "the refused run changed the fixed disk";

  // Once the holder is gone the same run goes through, and tidies up.
  const ProgramRun run = run_with_keys(fx::installation_script(3));
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, CompletedOutput);
  EXPECT_FALSE(file_exists(stale));
  expect_new_indexes({true, true, true});
}

TEST_F(TwoRuns, OnlyTemporaryFilesOfTheProgramsOwnFormAreRemoved) {
  struct Case {
    const char* name;
    bool removed;
  };
  const Case cases[] = {
      {".libgraft-4242-0.tmp", true},
      {".libgraft-1-17.tmp", true},
      {".libgraft-4194304-18446744073709551615.tmp", true},
      {".libgraft-notes.tmp", false},
      {".libgraft-4242.tmp", false},
      {".libgraft-4242-.tmp", false},
      {".libgraft--0.tmp", false},
      {".libgraft-0-0.tmp", false},
      {".libgraft-04242-0.tmp", false},
      {".libgraft-4242-01.tmp", false},
      {".libgraft-4242-0-1.tmp", false},
      {".libgraft-+4242-0.tmp", false},
      {".libgraft- 4242-0.tmp", false},
      {".libgraft-42a2-0.tmp", false},
      {".libgraft-12345678901-0.tmp", false},
      {".libgraft-4242-0.tmp.bak", false},
      {".libgraft-4242-0.TMP", false},
      {".LIBGRAFT-4242-0.tmp", false},
      {"libgraft-4242-0.tmp", false},
      {"LIBGRAFT.TMP", false},
  };
  for (const Case& test : cases)
    write_file(layout.library_directory + "/" + test.name, std::string("kept: ") + test.name);

  const ProgramRun run = run_with_keys(fx::installation_script(3));
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, CompletedOutput);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string path = layout.library_directory + "/" + test.name;
    if (test.removed)
      EXPECT_FALSE(file_exists(path));
    else
      EXPECT_EQ(read_file(path), std::string("kept: ") + test.name);
  }
}

}  // namespace
