// The fault sweep over the repair: the same repair run again and again with the n-th host file
// operation failing, for every n, until a run gets through without meeting the failure. After
// every run each INDEX.VSL is the old file or the repaired one, and a repair that reports a
// failure has left every index as it was; the library files never change and no temporary file
// stays behind.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "dos/dos_streams.h"
#include "driver/index_tools.h"
#include "index_model.h"
#include "install_fixture.h"
#include "test_support.h"

namespace fx = install_fixture;
namespace im = index_model;

namespace {

std::vector<std::uint16_t> numbers(std::uint16_t first, std::size_t count) {
  std::vector<std::uint16_t> symbols;
  for (std::size_t i = 0; i < count; ++i) symbols.push_back(static_cast<std::uint16_t>(first + i));
  return symbols;
}

TEST(IndexRepairSweep, EveryFailedFileOperationLeavesEachIndexOldOrRepaired) {
  fx::ScratchDirectory scratch;
  fx::Plan plan;
  plan.installed = {{1, "Optional Library #1", numbers(1010, 12), 1500},
                    {2, "Optional Library #2", numbers(1030, 5), 1100}};
  plan.elsewhere = {{3, "Symbol #3 & #4", numbers(1000, 10), 1200}};
  const fx::Layout layout = fx::lay_out(plan, scratch.path);
  // The second directory holds the index of the run before: both copies are to be rewritten.
  fx::Plan before = plan;
  before.installed.pop_back();
  std::string older = fx::old_index(before, 1100);
  older.replace(29, 4, "   6");
  const std::map<std::string, std::string> old_indexes = {
      {layout.library_directory + "/INDEX.VSL", layout.old_index},
      {layout.second_directory + "/INDEX.VSL", older}};
  im::LibrarySymbols files;
  for (const auto* group : {&plan.installed, &plan.elsewhere})
    for (const fx::Library& library : *group) files[library.id] = library.symbols;
  const std::string repaired = im::repaired_index(layout.old_index, files, "   8");

  long runs = 0;
  long repaired_runs = 0;
  long failed_runs = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE("file operation " + std::to_string(n) + " failed");
    for (const auto& [path, bytes] : old_indexes) write_file(path, bytes);
    TestProgram program(drive_map({{'C', layout.fixed_disk}}), layout.fixed_disk);
    program.files.fail_call(n);
    std::ostringstream out;
    std::ostringstream err;
    const ExitStatus status = repair_index(*program.drives, {}, out, err);
    ++runs;
    bool all_new = true;
    bool all_old = true;
    for (const auto& [path, bytes] : old_indexes) {
      const std::string now = read_file(path);
      EXPECT_TRUE(now == bytes || now == repaired) << path;
      all_new = all_new && now == repaired;
      all_old = all_old && now == bytes;
    }
    if (status == ExitStatus::Completed) {
      ++repaired_runs;
      EXPECT_TRUE(all_new);
    } else {
      ++failed_runs;
      EXPECT_TRUE(all_old) << err.str();
      EXPECT_NE(err.str(), "");
    }
    for (const auto& [path, bytes] : layout.old_files) {
      if (path.find("INDEX.VSL") == std::string::npos) {
        EXPECT_EQ(read_file(path), bytes) << path;
      }
    }
    for (const std::string& directory : {layout.library_directory, layout.second_directory}) {
      for (const std::string& name : directory_names(directory)) {
        EXPECT_FALSE(is_temporary_name(name)) << directory << "/" << name;
      }
    }
    if (::testing::Test::HasFailure()) break;
    if (!program.files.failed()) {
      EXPECT_EQ(status, ExitStatus::Completed) << err.str();
      break;
    }
  }
  std::printf(
      "repair sweep: %ld runs, every file operation failed once; %ld repaired anyway, %ld "
      "left every index as it was\n",
      runs, repaired_runs - 1, failed_runs);
}

}  // namespace
