// The built program in a real terminal: a private tmux server with one 80 x 25 window.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "expected_screens.h"
#include "test_support.h"

namespace {

using Rows = std::vector<std::string>;

const Rows MENU = expected::whole_screen(expected::MENU);

const char* const QUESTION = "Are you sure you want to abort (press Y or N)?";

// Runs a command and gives what it printed on standard output.
std::string command_output(const std::string& command) {
  std::string output;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  ::pclose(pipe);
  return output;
}

// Quotes a text for the shell.
std::string shell_quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

// Waits until the condition holds, checking often; false after ten seconds.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// The program running in a pane of its own tmux server, with drive A: a temporary directory.
// The pane's shell stays (waiting in cat) after the program ends, so that the terminal it left
// can be examined.
struct TerminalRun : ::testing::Test {
  TempDir floppy;
  TempDir work;
  std::string socket = "libgraft-test-" + std::to_string(::getpid());

  void SetUp() override {
    if (command_output("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    write_file(work / "tmux.conf", "set -g status off\n");
    const std::string program =
        std::string("cd ") + shell_quoted(floppy.path) + " && TERM=xterm-256color LC_ALL=C.UTF-8 " +
        shell_quoted(LIBGRAFT_BINARY) + " --drive A=" + shell_quoted(floppy.path) +
        more_arguments() + "; echo $? > " + shell_quoted(work / "status") + "; exec cat";
    tmux("-f " + shell_quoted(work / "tmux.conf") + " new-session -d -x 80 -y 25 " +
         shell_quoted("exec sh -c " + shell_quoted(program)));
  }

  void TearDown() override { tmux("kill-server"); }

  // Further command-line arguments of the program, shell-quoted, each with a blank in front.
  virtual std::string more_arguments() { return ""; }

  std::string tmux(const std::string& arguments) {
    return command_output("tmux -L " + socket + " " + arguments + " 2>/dev/null");
  }

  // The pane's 25 rows, trailing blanks removed.
  Rows pane() {
    Rows rows;
    std::string text = tmux("capture-pane -p");
    std::size_t start = 0;
    while (start < text.size() && rows.size() < 25) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string row = text.substr(start, end - start);
      row.erase(row.find_last_not_of(' ') + 1);
      rows.push_back(row);
      start = end + 1;
    }
    rows.resize(25);
    return rows;
  }

  bool pane_shows(const std::string& text) {
    for (const auto& row : pane())
      if (row.find(text) != std::string::npos) return true;
    return false;
  }

  // "alternate-screen cursor-shown" of the pane's terminal, as "1 0" or "0 1".
  std::string terminal_state() {
    std::string state = tmux("display -p '#{alternate_on} #{cursor_flag}'");
    if (!state.empty() && state.back() == '\n') state.pop_back();
    return state;
  }

  // The program's exit status as the shell saw it, once it has ended; -1 before.
  int status() {
    const std::string text = read_file(work / "status");
    return text.empty() ? -1 : std::stoi(text);
  }

  // The process id of the program: the one child of the pane's shell.
  pid_t program_pid() {
    const std::string shell = tmux("display -p '#{pane_pid}'");
    const std::string children = read_file("/proc/" + std::to_string(std::stol(shell)) + "/task/" +
                                           std::to_string(std::stol(shell)) + "/children");
    return children.empty() ? -1 : static_cast<pid_t>(std::stol(children));
  }

  void wait_for_menu() {
    ASSERT_TRUE(eventually([&] { return pane_shows("Abort the installation process"); }));
    EXPECT_EQ(pane(), MENU);
    EXPECT_EQ(terminal_state(), "1 0");
  }

  void expect_terminal_given_back() {
    EXPECT_EQ(terminal_state(), "0 1");
    EXPECT_FALSE(pane_shows("LIBGRAFT INSTALLATION MENU"));
  }
};

TEST_F(TerminalRun, MenuThenAbortLeavesTheOutcomeOnTheNormalScreen) {
  wait_for_menu();
  tmux("send-keys A");
  ASSERT_TRUE(eventually([&] { return pane_shows(QUESTION); }));
  EXPECT_EQ(pane()[24], QUESTION);
  tmux("send-keys Y");
  ASSERT_TRUE(eventually([&] { return status() != -1; }));
  EXPECT_EQ(status(), 1);
  EXPECT_TRUE(pane_shows("LIBGRAFT aborted."));
  expect_terminal_given_back();
}

TEST_F(TerminalRun, CtrlCEndsWithStatus130AndTheTerminalRestored) {
  wait_for_menu();
  tmux("send-keys C-c");
  ASSERT_TRUE(eventually([&] { return status() != -1; }));
  EXPECT_EQ(status(), 130);
  EXPECT_FALSE(pane_shows("LIBGRAFT aborted."));
  expect_terminal_given_back();
}

TEST_F(TerminalRun, SigtermRestoresTheTerminalAndTheProgramDiesOfIt) {
  wait_for_menu();
  const pid_t program = program_pid();
  ASSERT_GT(program, 0);
  ASSERT_EQ(::kill(program, SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return status() != -1; }));
  EXPECT_EQ(status(), 128 + SIGTERM);
  expect_terminal_given_back();
}

TEST_F(TerminalRun, SighupRestoresTheTerminalAndTheProgramDiesOfIt) {
  wait_for_menu();
  const pid_t program = program_pid();
  ASSERT_GT(program, 0);
  ASSERT_EQ(::kill(program, SIGHUP), 0);
  ASSERT_TRUE(eventually([&] { return status() != -1; }));
  EXPECT_EQ(status(), 128 + SIGHUP);
  expect_terminal_given_back();
}

TEST_F(TerminalRun, AResizeIsNoKeyAndASmallWindowShowsTheNotice) {
  wait_for_menu();
  tmux("resize-window -x 60 -y 20");
  ASSERT_TRUE(eventually([&] { return pane_shows("Please make the window at least 80 x 25"); }));
  EXPECT_FALSE(pane_shows("LIBGRAFT INSTALLATION MENU"));
  tmux("resize-window -x 80 -y 25");
  ASSERT_TRUE(eventually([&] { return pane() == MENU; }));
  // The menu is still waiting for its key: the resizes were not taken as keys.
  EXPECT_EQ(status(), -1);
  tmux("send-keys A");
  ASSERT_TRUE(eventually([&] { return pane_shows(QUESTION); }));
  tmux("send-keys y");
  ASSERT_TRUE(eventually([&] { return status() != -1; }));
  EXPECT_EQ(status(), 1);
  EXPECT_TRUE(pane_shows("LIBGRAFT aborted."));
}

// Drive A: holds a diskette of one library of three symbols; drive C: the Windows settings and
// a library directory with an index that links nothing yet.
struct TerminalInstallation : TerminalRun {
  TempDir fixed_disk;

  TerminalInstallation() {
    std::string library(1070, '\0');
    const unsigned records[] = {104, 105, 106};     // in 10-byte units
    const unsigned symbols[] = {1000, 1001, 1005};  // the symbol number at each record
    for (std::size_t i = 0; i < 3; ++i) {
      library[2 * i] = static_cast<char>(records[i] & 0xFF);
      library[2 * i + 1] = static_cast<char>(records[i] >> 8);
      library[10 * records[i]] = static_cast<char>(symbols[i] & 0xFF);
      library[10 * records[i] + 1] = static_cast<char>(symbols[i] >> 8);
    }
    write_file(floppy / "DLIB1.VSL", library);
    write_file(floppy / "LIBGRAFT.DAT", "DLIB1.VSL       Optional Library #1\r\n");
    write_file(fixed_disk / "WINDOWS/WIN.INI", "[V&S]\r\nSYMBOLS=C:\\LIB\r\n");
    write_file(fixed_disk / "LIB/INDEX.VSL", std::string(2000, '\0'));
  }
  std::string more_arguments() override { return " --drive C=" + shell_quoted(fixed_disk.path); }
};

TEST_F(TerminalInstallation, AWholeInstallationRunsInARealTerminal) {
  wait_for_menu();
  tmux("send-keys F");
  ASSERT_TRUE(eventually([&] { return pane_shows("WINDOWS DIRECTORY FOR LIBGRAFT"); }));
  // The path is edited with the cursor shown, behind the proposed path.
  EXPECT_EQ(pane()[19],
            "          \u2551C:\\WINDOWS                                          \u2551");
  EXPECT_EQ(terminal_state(), "1 1");
  tmux("send-keys Enter");
  ASSERT_TRUE(eventually([&] { return pane_shows("INSERT ANOTHER DISKETTE"); }));
  EXPECT_EQ(pane()[3], "          Please insert the next Optional Library diskette in drive A.");
  EXPECT_EQ(pane()[14], "              Press  E  to end if no more libraries to be linked");
  EXPECT_EQ(terminal_state(), "1 0");
  tmux("send-keys E");
  ASSERT_TRUE(eventually([&] { return status() != -1; }));
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(pane_shows("Installation and linking of optional libraries completed successfully."));
  EXPECT_TRUE(pane_shows("End of LIBGRAFT."));
  expect_terminal_given_back();

  // The library was copied and its three symbols reached the index on disk.
  EXPECT_EQ(read_file(fixed_disk / "LIB/DLIB1.VSL"), read_file(floppy / "DLIB1.VSL"));
  const std::string index = read_file(fixed_disk / "LIB/INDEX.VSL");
  ASSERT_EQ(index.size(), 2u * 1006);
  const auto word = [&](std::size_t k) {
    return static_cast<unsigned>(static_cast<unsigned char>(index[2 * k])) |
           static_cast<unsigned>(static_cast<unsigned char>(index[2 * k + 1])) << 8;
  };
  EXPECT_EQ(word(1000), 1u * 512 + 0);
  EXPECT_EQ(word(1001), 1u * 512 + 1);
  EXPECT_EQ(word(1005), 1u * 512 + 2);
  for (std::size_t k = 1002; k < 1005; ++k) EXPECT_EQ(word(k), 0u) << k;
  EXPECT_EQ(index.substr(0, 28), "VELLORA STUDIO       VERSION");
  EXPECT_EQ(index.substr(29, 4), "   1");
  EXPECT_EQ(static_cast<unsigned char>(index[150 + 1]), 22);  // "Optional Library #1"
}

}  // namespace
