// The kill sweep: the three-diskette installation run by the built program as a child process
// and killed with SIGKILL at many points of its run; after each kill every INDEX.VSL is the old
// file or a complete new one and every library file its old bytes or its source's, and the next
// run removes the temporary files the kill left.
//
// How the kill points are found, without reaching into the program: while the child runs, the
// test keeps looking at the two library directories. The program writes its files in a fixed
// order (the copies of the first, second and third diskette, then the index into each library
// directory), so what lies there tells how far it is: how many files it has put in place (a
// name that holds another inode than before the run is the renamed temporary file), and
// whether the temporary file of the next one exists, not yet full (being written) or full
// (written, waiting for its flush, date, mode and rename). For every file written, runs are made
// until one was killed the moment its temporary file was seen full and one the moment it was
// seen part-written; those runs are bounded in number. Further kills fall at times spread evenly
// over a whole run.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dos/dos_streams.h"
#include "expected_screens.h"
#include "install_fixture.h"
#include "killed_runs.h"
#include "sweep_checks.h"

namespace fx = install_fixture;

namespace {

using expected::CompletedText;

// A file the program writes, in the order it writes them: where (below the fixture's root),
// and how long it ends up.
struct WrittenFile {
  std::string directory;
  std::string name;
  std::size_t final_bytes = 0;
};

// How far a stopped run has come.
struct Progress {
  std::size_t files_in_place = 0;  // of the written files, in order
  int temporary = 0;               // 0 none, 1 being written, 2 full
  friend bool operator<(const Progress& a, const Progress& b) {
    return a.files_in_place != b.files_in_place ? a.files_in_place < b.files_in_place
                                                : a.temporary < b.temporary;
  }
};

using fx::end_status;
using fx::start_program;
using fx::wait_end;

/// Runs the program to its end without stopping it; the exit status.
int run_to_end(const fx::Layout& layout, const std::string& keys, const std::string& output) {
  return wait_end(start_program(layout, keys, output));
}

/// The inode number of a host file, or 0 when there is none.
ino_t inode(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

/// How far the run has come, read from the library directories while the child stands still. A
/// file is in place once its name holds another inode than before the run: the renamed
/// temporary file.
Progress progress(const std::vector<WrittenFile>& files, const std::vector<ino_t>& before,
                  const std::string& root) {
  Progress seen;
  while (seen.files_in_place < files.size()) {
    const WrittenFile& file = files[seen.files_in_place];
    ino_t now = inode(root + file.directory + "/" + file.name);
    if (now == 0 || now == before[seen.files_in_place]) break;
    ++seen.files_in_place;
  }
  if (seen.files_in_place < files.size()) {
    const WrittenFile& next = files[seen.files_in_place];
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(root + next.directory, ignored))
      if (is_temporary_name(entry.path().filename().string())) {
        std::size_t bytes = static_cast<std::size_t>(entry.file_size(ignored));
        seen.temporary = bytes >= next.final_bytes ? 2 : 1;
      }
  }
  return seen;
}

using fx::ScratchRun;

}  // namespace

TEST(KillSweep, EveryKillLeavesOldOrCompleteFilesAndTheNextRunTidiesUp) {
  const fx::Plan plan = fx::three_diskettes();

  // A run to its end gives the notices, and the order and sizes of the files written.
  std::string notices;
  std::vector<WrittenFile> files;
  double seconds_of_a_run = 0;
  {
    ScratchRun run(plan);
    ASSERT_EQ(run_to_end(run.layout, run.keys, run.output), 0) << fx::get_file(run.output);
    ASSERT_NE(fx::get_file(run.output).find(CompletedText), std::string::npos);
    std::string index = fx::get_file(run.layout.library_directory + "/INDEX.VSL");
    ASSERT_GE(index.size(), 150u);
    notices = index.substr(50, 100);
    ASSERT_EQ(index, fx::new_index(plan, run.layout.old_index, notices, {true, true, true}));
    auto below_root = [&](const std::string& path) { return path.substr(run.layout.root.size()); };
    for (const fx::Diskette& diskette : plan.diskettes)
      for (const fx::Library& library : diskette.libraries) {
        std::string name = fx::library_name(library.id);
        files.push_back({below_root(run.layout.library_directory), name,
                         run.layout.source_files.at(name).size()});
      }
    files.push_back(
        WrittenFile{below_root(run.layout.library_directory), "INDEX.VSL", index.size()});
    files.push_back(
        WrittenFile{below_root(run.layout.second_directory), "INDEX.VSL", index.size()});
  }
  {
    ScratchRun run(plan);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_to_end(run.layout, run.keys, run.output), 0) << fx::get_file(run.output);
    seconds_of_a_run =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  // The points to kill at: every file at its rename and while being written, then a spread.
  std::set<Progress> wanted;
  for (std::size_t k = 0; k < files.size(); ++k) {
    wanted.insert({k, 1});
    wanted.insert({k, 2});
  }
  std::set<Progress> reached;
  const int spread = 24;
  const int maximum_hunting_runs = 120;
  int kills = 0, runs = 0, tidied = 0, hunting_runs = 0;
  for (int spread_point = 0;; ++runs) {
    bool hunting = false;
    for (const Progress& point : wanted)
      if (!reached.count(point)) hunting = hunting_runs < maximum_hunting_runs;
    if (!hunting && spread_point >= spread) break;
    if (hunting) ++hunting_runs;
    double kill_at = hunting ? -1 : seconds_of_a_run * spread_point++ / spread;

    ScratchRun run(plan);
    fx::AcceptedIndexes accepted = fx::accepted_indexes(plan, run.layout.old_index, notices);
    std::vector<ino_t> before;
    for (const WrittenFile& file : files)
      before.push_back(inode(run.layout.root + file.directory + "/" + file.name));
    pid_t child = start_program(run.layout, run.keys, run.output);
    bool killed = false;
    int status = -1;
    auto start = std::chrono::steady_clock::now();
    for (;;) {
      int wait_status = 0;
      if (::waitpid(child, &wait_status, WNOHANG) == child) {
        status = end_status(wait_status);
        break;
      }
      Progress now = progress(files, before, run.layout.root);
      bool new_point = now.temporary != 0 && wanted.count(now) && !reached.count(now);
      double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (new_point || (kill_at >= 0 && elapsed >= kill_at)) {
        ::kill(child, SIGKILL);
        wait_end(child);
        reached.insert(now);
        killed = true;
        break;
      }
    }
    if (!killed) {
      EXPECT_EQ(status, 0) << fx::get_file(run.output);
      continue;
    }
    ++kills;
    SCOPED_TRACE("kill " + std::to_string(kills));
    for (const std::string& problem : fx::check_drives(plan, run.layout, accepted, false, true))
      ADD_FAILURE() << problem;

    bool temporary_left = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(run.layout.root))
      if (is_temporary_name(entry.path().filename().string())) temporary_left = true;
    EXPECT_EQ(run_to_end(run.layout, run.keys, run.output), 0) << fx::get_file(run.output);
    EXPECT_NE(fx::get_file(run.output).find(CompletedText), std::string::npos)
        << fx::get_file(run.output);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(run.layout.root))
      EXPECT_FALSE(is_temporary_name(entry.path().filename().string()))
          << "left after the next run: " << entry.path();
    if (temporary_left) ++tidied;
    if (HasFailure()) break;
  }

  int at_rename = 0, while_writing = 0;
  for (std::size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(files[k].directory + "/" + files[k].name);
    EXPECT_TRUE(reached.count({k, 2})) << "no kill at its rename";
    at_rename += reached.count({k, 2}) ? 1 : 0;
    while_writing += reached.count({k, 1}) ? 1 : 0;
  }
  if (HasFailure())
    std::printf("kill sweep: %d kills in %d runs, then one went wrong (see the failures above)\n",
                kills, runs);
  else
    std::printf(
        "kill sweep: %d kills in %d runs, every file old or new after each; %d of %zu files "
        "killed at their rename, %d while being written; the next run removed the temporary "
        "files of all %d kills that left one (a whole run %.1f ms)\n",
        kills, runs, at_rename, files.size(), while_writing, tidied, seconds_of_a_run * 1000);
}
