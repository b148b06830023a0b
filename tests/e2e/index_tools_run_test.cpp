// The index tools as the built program runs them: --list, --check and --repair on a fixed disk
// after a real installation, with the library directories from WIN.INI or from --library.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "directory_holder.h"
#include "index_model.h"
#include "install_fixture.h"
#include "program_run.h"
#include "test_support.h"

namespace fx = install_fixture;
namespace im = index_model;

namespace {

// The drive-letter forms of the fixture's two library directories: SymbolsDos is
// layout.library_directory and TypeDos is layout.second_directory, so a test can hand one form to
// the program and read the other from the host.
const std::string SymbolsDos = "C:\\VS\\SYMBOLS";
const std::string TypeDos = "C:\\VS\\TYPE";

// The three-diskette installation done, the tools run on its fixed disk.
struct IndexToolsRun : ::testing::Test {
  // Each test gets a fresh fixed disk here, so removing a library or WIN.INI in one test cannot
  // reach the next.
  fx::ScratchDirectory fixture;
  fx::ScratchDirectory scratch;
  fx::Plan plan = fx::three_diskettes();
  fx::Layout layout;

  // The layout can be made only once the fixture's folder exists. The fatal assertion keeps a test
  // body from running on a disk whose installation failed, where each later mismatch would
  // mislead.
  void SetUp() override {
    layout = fx::lay_out(plan, fixture.path);
    const ProgramRun installed = run_program(
        scratch.path, layout.diskettes[0], fx::drive_arguments(layout), fx::installation_script(3));
    ASSERT_EQ(installed.status, 0) << installed.errors;
  }

  // Runs the program with the fixed disk as C: and the arguments, from the scratch directory.
  ProgramRun tool(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {LIBGRAFT_BINARY, "--drive", "C=" + layout.fixed_disk};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_command(scratch.path, scratch.path, argv);
  }

  // The index the installation wrote, as this test computes it.
  std::string installed_index() const {
    const std::string written = fx::get_file(layout.library_directory + "/INDEX.VSL");
    return fx::new_index(plan, layout.old_index, written.substr(50, 100), {true, true, true});
  }
};

// The whole output is compared, so the order of the lines and the tabs between fields count too.
TEST_F(IndexToolsRun, ListShowsEveryLinkedLibraryAndTheCounters) {
  const ProgramRun listed = tool({"--list"});
  EXPECT_EQ(listed.status, 0) << listed.errors;
  EXPECT_EQ(listed.errors, "");
  // Library 1 has the second edition's 8 symbols; library 3 lies in the second directory.
  const std::string expected = "index\t" + SymbolsDos + "\\INDEX.VSL\t2410\n" +
                               "library\t1\tDLIB1.VSL\tOptional Library #1\t8\n"
                               "library\t2\tDLIB2.VSL\tOptional Library #2\t20\n"
                               "library\t3\tDLIB3.VSL\tSymbol #3 & #4\t10\n"
                               "library\t4\tDLIB4.VSL\tSample Library\t30\n"
                               "library\t5\tDLIB5.VSL\tOptional Library #3\t25\n"
                               "library\t6\tDLIB6.VSL\tCustom Library #1\t15\n"
                               "counter\t8\n"
                               "highest\t1204\n"
                               "words\t1205\n";
  EXPECT_EQ(listed.output, expected);
  // Ties the listing to the computed index: 2410 bytes are 1205 two-byte words, numbered from 0,
  // so the highest is 1204.
  EXPECT_EQ(installed_index().size(), 2410u);
}

TEST_F(IndexToolsRun, CheckFindsNothingAfterTheInstallation) {
  const ProgramRun checked = tool({"--check"});
  EXPECT_EQ(checked.status, 0) << checked.errors;
  EXPECT_EQ(checked.output, "no inconsistency\n");
  EXPECT_EQ(checked.errors, "");
}

// The file goes but the index still points to it, which gives --check exactly one thing to report
// and --repair one library to drop.
TEST_F(IndexToolsRun, RemovedLibraryIsNamedThenRepairedAway) {
  std::remove((layout.library_directory + "/DLIB5.VSL").c_str());
  const ProgramRun damaged = tool({"--check"});
  EXPECT_EQ(damaged.status, 1) << damaged.errors;
  EXPECT_EQ(damaged.output,
            "library 5: DLIB5.VSL is in no library directory, yet 25 symbols from 1150 point to "
            "it\n1 inconsistency\n");

  const ProgramRun repaired = tool({"--repair"});
  EXPECT_EQ(repaired.status, 0) << repaired.errors;
  EXPECT_NE(repaired.output.find("drop\t5\tDLIB5.VSL\n"), std::string::npos) << repaired.output;

  // The repaired index is the installation's without library 5; it went into both directories.
  std::string expected = installed_index();
  // Library 5 holds 25 symbols from 1150, so words 1150 to 1174 become 0 and 1175 is left alone.
  for (std::size_t k = 1150; k < 1175; ++k) im::set_index_word(expected, k, 0);
  const std::string repaired_index = fx::get_file(layout.library_directory + "/INDEX.VSL");
  // Fatal, because the loop below reads both strings up to the expected size.
  ASSERT_EQ(repaired_index.size(), expected.size());
  // The comparison starts at symbol 1000 and ends at 1204; the words before it are not checked
  // here.
  for (std::size_t k = 1000; k < expected.size() / 2; ++k)
    ASSERT_EQ(im::index_word(repaired_index, k), im::index_word(expected, k)) << "symbol " << k;
  EXPECT_EQ(fx::get_file(layout.second_directory + "/INDEX.VSL"), repaired_index);

  const ProgramRun checked = tool({"--check"});
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_EQ(checked.output, "no inconsistency\n");
}

TEST_F(IndexToolsRun, LibraryDirectoriesFromTheCommandLine) {
  // With WIN.INI gone, --library is the only source of directories left. Having none ends with
  // status 2, unlike the 1 of an index with inconsistencies.
  std::remove((layout.fixed_disk + "/WINDOWS/WIN.INI").c_str());
  const ProgramRun no_directory = tool({"--check"});
  EXPECT_EQ(no_directory.status, 2);
  EXPECT_EQ(no_directory.output, "");
  EXPECT_EQ(no_directory.errors,
            "libgraft: no library directory: there is no C:\\WINDOWS\\WIN.INI (name the "
            "directories with --library)\n");

  // Covers both spellings of the option, the value as its own argument and after an equals sign,
  // and its repetition.
  const ProgramRun both = tool({"--check", "--library", SymbolsDos, "--library=" + TypeDos});
  EXPECT_EQ(both.status, 0) << both.errors;
  EXPECT_EQ(both.output, "no inconsistency\n");

  // Without the second directory, library 3's symbols point nowhere.
  const ProgramRun first_only = tool({"--check", "--library", SymbolsDos});
  EXPECT_EQ(first_only.status, 1);
  EXPECT_NE(first_only.output.find("library 3: DLIB3.VSL is in no library directory"),
            std::string::npos)
      << first_only.output;

  const ProgramRun listed = tool({"--list", "--library", TypeDos});
  EXPECT_EQ(listed.status, 0) << listed.errors;
  // Only the first line is compared, enough to show that the index was read from the directory
  // named.
  EXPECT_EQ(listed.output.substr(0, listed.output.find('\n')),
            "index\t" + TypeDos + "\\INDEX.VSL\t2410");
}

TEST_F(IndexToolsRun, RepairIsRefusedWhileAnotherRunHoldsADirectory) {
  // Gives the repair something to change, so that an untouched index proves the refusal.
  std::remove((layout.library_directory + "/DLIB5.VSL").c_str());
  const std::string before = fx::get_file(layout.library_directory + "/INDEX.VSL");
  // The lock is on the second directory while the index compared is in the first, so a repair that
  // wrote one directory before finding the other in use would fail the last check.
  DirectoryHolder holder(layout.second_directory);
  ASSERT_GT(holder.pid, 0);
  const bool held = holder.wait_until_held();
  // The outcome of the wait is kept rather than asserted at once, so that the holder is released
  // before a fatal assertion can leave the test.
  const ProgramRun refused = held ? tool({"--repair"}) : ProgramRun{};
  holder.release();
  ASSERT_TRUE(held) << "flock(1) did not take the lock";
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, "");
  EXPECT_EQ(refused.errors, "libgraft: " + TypeDos + " is in use by another run of libgraft\n");
  EXPECT_EQ(fx::get_file(layout.library_directory + "/INDEX.VSL"), before);
}

TEST_F(IndexToolsRun, ToolsRefuseTheOptionsOfAnInstallation) {
  const ProgramRun refused = tool({"--check", "--keys", "-"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.output, "");
  EXPECT_EQ(refused.errors,
            "libgraft: --check cannot be given with --keys\nTry 'libgraft --help'.\n");
}

}  // namespace
