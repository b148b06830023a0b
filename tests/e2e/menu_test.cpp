// The built program in scripted mode: pictures of the screens, the outcome and the exit status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_screens.h"
#include "program_run.h"
#include "test_support.h"

namespace {

using Rows = std::vector<std::string>;

// A picture as the screens file holds it: the header line, then 25 rows; rows not given are empty.
std::string picture(const std::string& header, Rows rows) {
  rows.resize(25);
  std::string text = header + "\n";
  for (const auto& row : rows) text += row + "\n";
  return text;
}

// Screen 1, the installation menu.
const Rows MENU = expected::MENU;

// The menu with the abort question on the bottom row.
Rows menu_with_question() {
  Rows rows = MENU;
  rows.resize(25);
  rows[24] = "Are you sure you want to abort (press Y or N)?";
  return rows;
}

const Rows ABORTED = {"", "", "LIBGRAFT aborted."};

// Screen 4 with error #1.
const Rows ERROR_ONE = expected::error_screen("#1 LIBGRAFT Must be run from a floppy disk.");

// Runs the built program with the arguments in the directory, standard input from the file.
ProgramRun run_libgraft(std::vector<std::string> arguments, const std::string& directory,
                        const std::string& input = "/dev/null") {
  TempDir scratch;
  arguments.insert(arguments.begin(), LIBGRAFT_BINARY);
  return run_command(scratch.path, directory, arguments, input);
}

// A floppy drive, an empty fixed disk (given, so that the run notes no missing drive) and a
// place for the script and the pictures.
struct ScriptedRun : ::testing::Test {
  TempDir floppy;
  TempDir fixed;
  TempDir work;

  // Runs with the script; the screens file is read back into screens.
  ProgramRun run(const std::string& script, std::vector<std::string> arguments = {}) {
    write_file(work / "keys.txt", script);
    arguments.insert(arguments.end(), {"--drive", "C=" + fixed.path, "--keys", work / "keys.txt",
                                       "--screens", work / "screens.txt"});
    ProgramRun result = run_libgraft(arguments, floppy.path);
    screens = read_file(work / "screens.txt");
    return result;
  }
  std::string screens;
};

TEST_F(ScriptedRun, MenuThenAbortShowsTheMenuTheQuestionAndTheOutcome) {
  const ProgramRun result = run("A\nY\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "LIBGRAFT aborted.\n");
  EXPECT_EQ(result.errors, "libgraft: aborted at the user's answer\n");
  EXPECT_EQ(screens, picture("--- wait 1: cursor 70,11 hidden", MENU) +
                         picture("--- wait 2: cursor 46,24 hidden", menu_with_question()) +
                         picture("--- exit: cursor 0,3 visible", ABORTED));
}

TEST_F(ScriptedRun, KeysFromStandardInputAndTheScreensFileIsAppendedTo) {
  write_file(work / "keys.txt", "a<Left>y");
  write_file(work / "screens.txt", "kept\n");
  const ProgramRun result = run_libgraft(
      {"--drive", "a:=" + floppy.path, "--keys", "-", "--screens", work / "screens.txt"},
      floppy.path, work / "keys.txt");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "LIBGRAFT aborted.\n");
  // The Left arrow is ignored by the question like any key but Y and N.
  EXPECT_EQ(read_file(work / "screens.txt"),
            "kept\n" + picture("--- wait 1: cursor 70,11 hidden", MENU) +
                picture("--- wait 2: cursor 46,24 hidden", menu_with_question()) +
                picture("--- wait 3: cursor 46,24 hidden", menu_with_question()) +
                picture("--- exit: cursor 0,3 visible", ABORTED));
}

TEST_F(ScriptedRun, StartedOutsideEveryFloppyDriveShowsErrorOneThenAborts) {
  TempDir elsewhere;
  write_file(work / "keys.txt", "A");
  const ProgramRun result =
      run_libgraft({"--drive", "A=" + floppy.path, "--drive", "C=" + fixed.path, "--keys",
                    work / "keys.txt", "--screens", work / "screens.txt"},
                   elsewhere.path);
  screens = read_file(work / "screens.txt");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "LIBGRAFT aborted.\n");
  // The line says why the run did not start on A:: the working directory is on no drive.
  EXPECT_EQ(result.errors,
            "libgraft: error #1: LIBGRAFT Must be run from a floppy disk. (started on C:, as the "
            "working directory is on none of the drives given and A: holds no diskette image; "
            "start from inside the first diskette's directory, or give the diskettes as "
            "--drive A=...)\n");
  EXPECT_EQ(screens, picture("--- wait 1: cursor 0,20 hidden", ERROR_ONE) +
                         picture("--- exit: cursor 0,3 visible", ABORTED));
}

TEST_F(ScriptedRun, AScriptThatRunsOutEndsWithStatusThreeAndNoOutcome) {
  const ProgramRun result = run("A");
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.output, "");
  EXPECT_NE(result.errors, "");
  EXPECT_EQ(result.errors.find('\n'), result.errors.size() - 1) << result.errors;
  // Nothing is written after the last wait: the exit picture still shows the question.
  EXPECT_EQ(screens, picture("--- wait 1: cursor 70,11 hidden", MENU) +
                         picture("--- wait 2: cursor 46,24 hidden", menu_with_question()) +
                         picture("--- exit: cursor 46,24 hidden", menu_with_question()));
}

TEST_F(ScriptedRun, TheBreakEndsAtOnceWithStatus130) {
  const ProgramRun result = run("<C-c>Y");
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(screens, picture("--- wait 1: cursor 70,11 hidden", MENU) +
                         picture("--- exit: cursor 70,11 hidden", MENU));
}

TEST_F(ScriptedRun, RunsWithoutAScreensFile) {
  write_file(work / "keys.txt", "AY");
  const ProgramRun result = run_libgraft({"--keys", work / "keys.txt"}, floppy.path);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "LIBGRAFT aborted.\n");
}

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* script;
  const char* message_names;
};

TEST_F(ScriptedRun, UsageErrorsEndWithStatusTwoNamingTheProblemAndPointingToTheHelp) {
  write_file(work / "bad.txt", "A<Yes>");
  write_file(work / "good.txt", "AY");
  const UsageCase cases[] = {
      {"unknown option", {"--fast"}, nullptr, "--fast"},
      {"missing value", {"--keys"}, nullptr, "--keys"},
      {"unknown key name", {"--keys", work / "bad.txt"}, nullptr, "<Yes>"},
      {"unreadable key script", {"--keys", work / "none.txt"}, nullptr, "none.txt"},
      {"key script that is a directory", {"--keys", work.path}, nullptr, work.path.c_str()},
      {"drive given twice",
       {"--drive", "D=/a", "--drive", "D=/b", "--keys", work / "good.txt"},
       nullptr,
       "D:"},
      {"bad drive", {"--drive", "AA=/x", "--keys", work / "good.txt"}, nullptr, "AA=/x"},
      {"drive that does not exist", {"--drive", "C=/no/such/dir"}, nullptr, "/no/such/dir"},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun result = run_libgraft(c.arguments, floppy.path);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, "");
    // The first line names the problem; the second points to the help.
    const std::size_t line_end = result.errors.find('\n');
    EXPECT_NE(result.errors.substr(0, line_end).find(c.message_names), std::string::npos)
        << result.errors;
    EXPECT_EQ(result.errors.substr(line_end + 1), "Try 'libgraft --help'.\n") << result.errors;
  }
}

TEST_F(ScriptedRun, HelpAndVersion) {
  const ProgramRun help = run_libgraft({"--help"}, floppy.path);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind(
                "Usage: libgraft [--drive L=PATH]...\n"
                "                [--keys FILE | --unattended [--windows DOSPATH] | --plain]\n",
                0),
            0u)
      << help.output;
  const ProgramRun version = run_libgraft({"--version"}, floppy.path);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "libgraft 1.0\n");
}

}  // namespace
