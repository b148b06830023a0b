// The built program in plain lines (--plain) through pipes, as a screen reader, a braille
// display, a serial console or an editor's shell meets it, and once in a real terminal that
// cannot place its cursor.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "expected_screens.h"
#include "install_fixture.h"
#include "piped_run.h"
#include "program_run.h"
#include "test_support.h"
#include "tmux_session.h"

namespace {

namespace fx = install_fixture;
namespace fs = std::filesystem;

const std::string CompletedOutput =
    "Installation and linking of optional libraries completed successfully.\nEnd of LIBGRAFT.\n";
const std::string MenuLines =
    "LIBGRAFT INSTALLATION MENU V1.0T 0001\n"
    "The LIBGRAFT utility allows you to install the optional Vellora Studio\n"
    "libraries on a fixed disk.\n"
    "Press\n"
    "To: Install the optional libraries on your fixed disk F\n"
    "Abort the installation process A\n";
const std::string InsertTitle = "INSERT ANOTHER DISKETTE 0007\n";
const std::string AbortQuestion = "Are you sure you want to abort (press Y or N)?\n";

// A row as a plain line must show it: blanks squeezed to one, none at either end.
std::string squeezed(const std::string& row) {
  std::string line;
  for (const char c : row) {
    if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// Every file under a directory, by its path inside it, with its bytes.
std::map<std::string, std::string> files_under(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), directory).string()] = read_file(entry.path());
  return files;
}

// The lines of a text that start with the prefix.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The "linking FILE" lines that linking the diskettes of the plan, in order, must print.
std::vector<std::string> linking_lines(const fx::Plan& plan, const std::vector<bool>& installed) {
  std::vector<std::string> lines;
  for (std::size_t d = 0; d < plan.diskettes.size(); ++d)
    if (installed[d])
      for (const fx::Library& library : plan.diskettes[d].libraries)
        lines.push_back("linking " + fx::library_name(library.id));
  return lines;
}

// The three-diskette installation laid out on directories, run with --plain under TERM=dumb
// from inside the first diskette's directory.
struct PlainLines : ::testing::Test {
  TempDir root;
  VariableForRuns dumb{"TERM", "dumb"};
  fx::Plan plan = fx::three_diskettes();
  fx::Layout layout;

  void SetUp() override {
    make_directory(root / "plain");
    layout = fx::lay_out(plan, root / "plain");
  }

  // The program's arguments: --plain, the fixture's drives and the further ones given.
  std::vector<std::string> arguments(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> argv = {LIBGRAFT_BINARY, "--plain"};
    for (const std::string& argument : fx::drive_arguments(layout)) argv.push_back(argument);
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }
  std::unique_ptr<PipedRun> start(const std::vector<std::string>& more = {}) const {
    return std::make_unique<PipedRun>(layout.diskettes[0], arguments(more));
  }
  // The index files as the run left them equal those it found.
  void expect_indexes_untouched() const {
    for (const std::string& directory : {layout.library_directory, layout.second_directory})
      EXPECT_EQ(read_file(directory + "/INDEX.VSL"), layout.old_index) << directory;
  }
};

TEST_F(PlainLines, TheFirstWaitPrintsTheMenuAndTheKeyPromptAndAnAbortIsAnswered) {
  auto run = start();
  EXPECT_EQ(run->next_wait(), MenuLines + "key> \n") << "before any line was sent";
  run->send("a\n");
  // The question beeps: a BEL starts the prompt line.
  EXPECT_EQ(run->next_wait(), AbortQuestion + "\akey> \n");
  run->send("x\n");
  EXPECT_EQ(run->next_wait(), "key> \n") << "no answer to the question: nothing new to print";
  run->send("Y\n");
  EXPECT_EQ(run->wait(), 1);
  EXPECT_EQ(run->output.substr(run->taken), "LIBGRAFT aborted.\n");
  EXPECT_EQ(run->output.find('\x1B'), std::string::npos) << run->output;
  expect_indexes_untouched();
}

TEST_F(PlainLines, AWholeInstallationByLinesIsTheRunOfTheKeyScript) {
  // The same installation laid out again, run with the key script of a whole installation.
  make_directory(root / "keys");
  const fx::Layout scripted = fx::lay_out(plan, root / "keys");
  const ProgramRun by_keys =
      run_program(root / "keys", scripted.diskettes[0], fx::drive_arguments(scripted),
                  fx::installation_script(scripted.diskettes.size()));
  ASSERT_EQ(by_keys.status, 0) << by_keys.errors;

  auto run = start({"--screens", root / "plain-screens"});
  // The script's keys as lines: F, Return twice, C for each further diskette, then E (and the
  // E lines that would answer anything further).
  std::string lines = "F\n\n\n";
  for (std::size_t d = 1; d < layout.diskettes.size(); ++d) lines += "C\n";
  for (int i = 0; i < 13; ++i) lines += "E\n";
  run->send(lines);
  run->close_input();
  ASSERT_EQ(run->wait(), 0) << run->errors;
  EXPECT_EQ(run->errors, by_keys.errors);

  // The same files, byte for byte, on the fixed disk; the index that the diskettes make.
  EXPECT_EQ(files_under(layout.fixed_disk), files_under(scripted.fixed_disk));
  const std::string installed = read_file(layout.library_directory + "/INDEX.VSL");
  const std::vector<bool> all(plan.diskettes.size(), true);
  EXPECT_EQ(installed, fx::new_index(plan, layout.old_index, installed.substr(50, 100), all));
  // The same screens at the same waits.
  EXPECT_EQ(read_file(root / "plain-screens"), read_file(root / "keys/screens.txt"));

  EXPECT_EQ(lines_starting(run->output, "linking "), linking_lines(plan, all));
  ASSERT_GE(run->output.size(), CompletedOutput.size());
  EXPECT_EQ(run->output.substr(run->output.size() - CompletedOutput.size()), CompletedOutput);
  EXPECT_EQ(run->output.find('\x1B'), std::string::npos) << run->output;
}

TEST_F(PlainLines, ThePathFieldIsReplacedByALineAndKeyNamesAreKeys) {
  // WIN.INI lies in C:\WIN31, which the user types instead of the proposed C:\WINDOWS.
  fs::rename(layout.fixed_disk + "/WINDOWS", layout.fixed_disk + "/WIN31");
  auto run = start();
  EXPECT_EQ(run->next_wait(), MenuLines + "key> \n");
  run->send("<Esc>\n");  // any key but A installs
  const std::string windows = run->next_wait();
  EXPECT_NE(windows.find("WINDOWS DIRECTORY FOR LIBGRAFT 0002\n"), std::string::npos) << windows;
  EXPECT_NE(windows.find("\nC:\\WINDOWS\nPress Return \u25C4 to continue\n"), std::string::npos)
      << "the field's row without its frame: " << windows;
  EXPECT_EQ(windows.substr(windows.rfind('\n', windows.size() - 2) + 1), "path> C:\\WINDOWS\n");

  run->send("<BS>\n");
  EXPECT_EQ(run->next_wait(), "C:\\WINDOW\npath> C:\\WINDOW\n") << "the field's row again";
  run->send("<Esc>\n");
  EXPECT_EQ(run->next_wait(), "path> C:\\WINDOW\n") << "Esc is a key the field does not take";
  run->send("C:\\WIN31\n");
  const std::string insert = run->next_wait();
  EXPECT_EQ(lines_starting(insert, "linking "), linking_lines(plan, {true, false, false}));
  EXPECT_NE(insert.find(InsertTitle), std::string::npos) << insert;
  EXPECT_EQ(insert.substr(insert.size() - 6), "key> \n");

  run->send("<Esc>\n");
  EXPECT_EQ(run->next_wait(), "key> \n") << "the insert prompt takes no Esc";
  run->send("e\n");
  EXPECT_EQ(run->wait(), 0) << run->errors;
  EXPECT_EQ(run->output.substr(run->taken), CompletedOutput);
  const std::string installed = read_file(layout.library_directory + "/INDEX.VSL");
  EXPECT_EQ(installed,
            fx::new_index(plan, layout.old_index, installed.substr(50, 100), {true, false, false}));
  EXPECT_EQ(run->output.find('\x1B'), std::string::npos) << run->output;
}

TEST_F(PlainLines, TheEndOfTheInputIsTheBreakAndNoIndexIsWritten) {
  auto run = start({"--report", root / "report"});
  // The first diskette is copied and linked; its index waits to be written at the end.
  run->send("F\n\n");
  run->close_input();
  EXPECT_EQ(run->wait(), 130);
  EXPECT_EQ(run->errors, "");
  expect_indexes_untouched();
  EXPECT_EQ(lines_starting(run->output, "linking "), linking_lines(plan, {true, false, false}));
  // No outcome: the output ends with the insert prompt that the input left unanswered.
  EXPECT_EQ(run->output.find("LIBGRAFT aborted"), std::string::npos) << run->output;
  EXPECT_EQ(run->output.find("completed successfully"), std::string::npos) << run->output;
  ASSERT_NE(run->output.rfind(InsertTitle), std::string::npos) << run->output;
  EXPECT_EQ(run->output.substr(run->output.size() - 6), "key> \n");
  const std::string report = read_file(root / "report");
  EXPECT_EQ(report.substr(report.rfind("outcome")), "outcome\taborted\tbreak\n");
  EXPECT_EQ(run->output.find('\x1B'), std::string::npos) << run->output;
}

TEST_F(PlainLines, AnErrorScreenIsPrintedOnceAndNamedOnStandardError) {
  for (const std::string& directory : {layout.library_directory, layout.second_directory})
    fs::remove(directory + "/INDEX.VSL");
  auto run = start();
  run->send("F\n\n");
  EXPECT_EQ(run->next_wait(), MenuLines + "key> \n");
  run->next_wait();  // the Windows directory
  const std::string message = "#2 File 'INDEX.VSL' not found with libraries.";
  std::string expected;
  for (const std::string& row : expected::error_screen(message))
    if (!row.empty()) expected += squeezed(row) + "\n";
  EXPECT_EQ(run->next_wait(), expected + "key> \n");
  run->send("x\n");
  EXPECT_EQ(run->wait(), 1);
  EXPECT_EQ(run->output.substr(run->taken), "LIBGRAFT aborted.\n");
  std::size_t shown = 0;
  for (std::size_t at = run->output.find("ERROR DETECTED"); at != std::string::npos;
       at = run->output.find("ERROR DETECTED", at + 1))
    ++shown;
  EXPECT_EQ(shown, 1u) << run->output;
  // The line names the two library directories of the fixture's WIN.INI, which were searched.
  EXPECT_EQ(run->errors,
            "libgraft: error #2: File 'INDEX.VSL' not found with libraries. (searched "
            "C:\\VS\\SYMBOLS, C:\\VS\\TYPE)\n");
  EXPECT_EQ(run->output.find('\x1B'), std::string::npos) << run->output;
}

TEST_F(PlainLines, ADryRunByLinesChangesNothing) {
  const std::map<std::string, std::string> before = files_under(layout.fixed_disk);
  auto run = start({"--dry-run", "--report", "-"});
  run->send("F\n\nC\nC\nE\n");
  run->close_input();
  ASSERT_EQ(run->wait(), 0) << run->errors;
  EXPECT_EQ(files_under(layout.fixed_disk), before);
  const std::vector<bool> all(plan.diskettes.size(), true);
  EXPECT_EQ(lines_starting(run->output, "linking "), linking_lines(plan, all));
  EXPECT_NE(run->output.find(CompletedOutput + "Dry run: nothing was written.\n"),
            std::string::npos)
      << run->output;
  EXPECT_EQ(lines_starting(run->output, "outcome"), std::vector<std::string>{"outcome\tcompleted"});
}

TEST_F(PlainLines, WithoutPlainADumbTerminalOrAPipeIsRefusedWithTheWayToIt) {
  std::vector<std::string> argv = arguments();
  argv.erase(argv.begin() + 1);  // no --plain
  PipedRun run(layout.diskettes[0], argv);
  EXPECT_EQ(run.wait(), 2);
  EXPECT_EQ(run.output, "");
  EXPECT_NE(run.errors.find("--plain"), std::string::npos) << run.errors;
  expect_indexes_untouched();
}

TEST(PlainLinesUsage, PlainGoesWithNeitherKeysNorTheIndexTools) {
  TempDir scratch;
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"--plain", "--keys", "-"}, "libgraft: --plain cannot be given with --keys\n"},
      {{"--keys=k", "--plain"}, "libgraft: --plain cannot be given with --keys\n"},
      {{"--list", "--plain"}, "libgraft: --list cannot be given with --plain\n"},
      {{"--plain=yes"}, "libgraft: option '--plain' takes no value\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {LIBGRAFT_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
    const ProgramRun run = run_command(scratch.path, scratch.path, argv);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.errors, c.error + "Try 'libgraft --help'.\n");
    EXPECT_EQ(run.output, "");
  }
}

// The whole installation typed at a terminal that cannot place its cursor (TERM=dumb), as a
// user of a console screen reader or a serial line does: the answers are echoed on the prompt's
// line, and nothing the program sends is an escape sequence.
TEST(PlainLinesAtATerminal, TheWholeInstallationIsTypedLineByLine) {
  if (!tmux_session::installed()) GTEST_SKIP() << "tmux is not installed";
  TempDir root;
  const fx::Plan plan = fx::three_diskettes();
  const fx::Layout layout = fx::lay_out(plan, root.path);
  TempDir work;
  tmux_session::Session session("libgraft-plain");
  using tmux_session::shell_quoted;
  std::string program = "read go; cd " + shell_quoted(layout.diskettes[0]) + " && TERM=dumb " +
                        shell_quoted(LIBGRAFT_BINARY) + " --plain";
  for (const std::string& argument : fx::drive_arguments(layout))
    program += " " + shell_quoted(argument);
  program += " 2>" + shell_quoted(work / "stderr") + "; echo $? > " +
             shell_quoted(work / "status") + "; exec cat";
  // The shell waits for a line before it starts the program, so that everything the terminal
  // is sent from then on is kept: the program's lines and the echo of the answers.
  session.start(work, "exec sh -c " + shell_quoted(program));
  session.tmux("pipe-pane -o " + shell_quoted("cat >> " + shell_quoted(work / "output")));
  session.tmux("send-keys Enter");
  const auto shows = [&](const std::string& text) {
    return tmux_session::eventually(
        [&] { return session.tmux("capture-pane -p -S -200").find(text) != std::string::npos; });
  };
  ASSERT_TRUE(shows("Abort the installation process A\nkey>"));
  session.tmux("send-keys F Enter");
  ASSERT_TRUE(shows("key> F\nWINDOWS DIRECTORY FOR LIBGRAFT 0002"));
  ASSERT_TRUE(shows("path> C:\\WINDOWS"));
  session.tmux("send-keys Enter");
  ASSERT_TRUE(shows("linking DLIB2.VSL\nINSERT ANOTHER DISKETTE 0007"));
  session.tmux("send-keys C Enter");
  ASSERT_TRUE(shows("key> C\nlinking DLIB4.VSL\nINSERT ANOTHER DISKETTE 0007"));
  session.tmux("send-keys C Enter");
  ASSERT_TRUE(shows("linking DLIB6.VSL\nINSERT ANOTHER DISKETTE"));
  session.tmux("send-keys E Enter");
  ASSERT_TRUE(shows("key> E\n" + CompletedOutput));
  ASSERT_TRUE(tmux_session::eventually([&] { return !read_file(work / "status").empty(); }));
  session.stop();
  EXPECT_EQ(read_file(work / "status"), "0\n");
  EXPECT_EQ(read_file(work / "stderr"), "");
  const std::string output = read_file(work / "output");
  EXPECT_EQ(output.find('\x1B'), std::string::npos) << output;
  const std::string installed = read_file(layout.library_directory + "/INDEX.VSL");
  const std::vector<bool> all(plan.diskettes.size(), true);
  EXPECT_EQ(installed, fx::new_index(plan, layout.old_index, installed.substr(50, 100), all));
}

}  // namespace
