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
#include "little_endian.h"
#include "test_support.h"
#include "tmux_session.h"

namespace {

using Rows = std::vector<std::string>;

const Rows MENU = expected::whole_screen(expected::MENU);

const char* const QUESTION = "Are you sure you want to abort (press Y or N)?";

using tmux_session::eventually;
using tmux_session::shell_quoted;

// The row of the path field showing the text.
std::string field_row(const std::string& text) {
  return "          \u2551" + text + std::string(52 - text.size(), ' ') + "\u2551";
}

// The program running in a pane of its own tmux server, with drive A: a temporary directory and
// standard error going to a file. The pane's shell stays (waiting in cat) after the program
// ends, so that the terminal it left can be examined; or the pane runs an interactive shell with
// job control, into which the program's command is typed as a user would.
struct TerminalRun : ::testing::Test {
  TempDir floppy;
  TempDir work;
  tmux_session::Session session{"libgraft-test"};

  void SetUp() override {
    if (!tmux_session::installed()) GTEST_SKIP() << "tmux is not installed";
    const std::string program =
        std::string("cd ") + shell_quoted(floppy.path) + " && TERM=" + terminal_type() +
        " LC_ALL=C.UTF-8 " + shell_quoted(LIBGRAFT_BINARY) +
        " --drive A=" + shell_quoted(floppy.path) + more_arguments() + " 2>" +
        shell_quoted(work / "stderr") + "; echo $? > " + shell_quoted(work / "status");
    if (interactive_shell()) {
      session.start(work, "exec env HISTFILE=/dev/null PS1='ready$ ' bash --norc --noprofile -i");
      ASSERT_TRUE(eventually([&] { return pane_shows("ready$"); }));
      tmux("send-keys -l " + shell_quoted(program));
      tmux("send-keys Enter");
      return;
    }
    // The shell waits for a line first when the pane's whole output is to be captured.
    const std::string go = start_on_go() ? "read go; " : "";
    session.start(work,
                  "exec sh -c " + shell_quoted(go + program + "; echo the-run-ended; exec cat"));
  }

  void TearDown() override { session.stop(); }

  // Further command-line arguments of the program, shell-quoted, each with a blank in front.
  virtual std::string more_arguments() { return ""; }
  // The TERM the program runs under.
  virtual std::string terminal_type() { return "xterm-256color"; }
  virtual bool interactive_shell() { return false; }
  virtual bool start_on_go() { return false; }

  std::string tmux(const std::string& arguments) { return session.tmux(arguments); }

  // Sends bytes to the program as the terminal would, whatever tmux thinks of them.
  void send_bytes(const std::string& bytes) {
    std::string hex;
    char digits[4];
    for (const char byte : bytes) {
      std::snprintf(digits, sizeof digits, " %02x", static_cast<unsigned char>(byte));
      hex += digits;
    }
    tmux("send-keys -H" + hex);
  }

  // Puts the text in a paste buffer and pastes it as a terminal does for a program that asked
  // for bracketed paste.
  void paste(const std::string& text) {
    tmux("set-buffer -b test -- " + shell_quoted(text));
    tmux("paste-buffer -p -b test");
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

  bool pane_shows(const std::string& text) { return session.shows(text); }

  // The modes of the pane's terminal: alternate screen, cursor shown, cursor keys in
  // application mode, keypad in application mode; "1 0 0 0" while the menu shows.
  std::string terminal_state() {
    std::string state =
        tmux("display -p '#{alternate_on} #{cursor_flag} #{keypad_cursor_flag} #{keypad_flag}'");
    if (!state.empty() && state.back() == '\n') state.pop_back();
    return state;
  }

  // The program's exit status as the shell saw it, once it has ended; -1 before.
  int status() { return tmux_session::exit_status_in(work / "status"); }

  // The process id of the program: the one child of the pane's shell; 0 when none is seen.
  pid_t program_pid() { return session.program_pid(); }

  // How many bytes the program's own thread has read so far. At a prompt it reads nothing but
  // the terminal, so a rise shows that keys sent have reached it.
  long bytes_read_by_program() {
    const pid_t program = program_pid();
    const std::string io =
        read_file("/proc/" + std::to_string(program) + "/task/" + std::to_string(program) + "/io");
    const std::size_t at = io.find("rchar: ");
    return at == std::string::npos ? -1 : std::stol(io.substr(at + 7));
  }

  void wait_for_menu() {
    ASSERT_TRUE(eventually([&] { return pane_shows("Abort the installation process"); }));
    EXPECT_EQ(pane(), MENU);
    EXPECT_EQ(terminal_state(), "1 0 0 0");
  }

  // The normal screen back with the cursor shown, cursor keys and keypad in their usual modes,
  // and bracketed paste off: a paste now reaches cat as plain text, without the paste's frame.
  void expect_terminal_given_back() {
    EXPECT_EQ(terminal_state(), "0 1 0 0");
    EXPECT_FALSE(pane_shows("LIBGRAFT INSTALLATION MENU"));
    ASSERT_TRUE(eventually([&] { return pane_shows("the-run-ended"); }));
    paste("pasted-after-the-end");
    EXPECT_TRUE(eventually([&] { return pane_shows("pasted-after-the-end"); }));
    EXPECT_FALSE(pane_shows("200~"));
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

TEST_F(TerminalRun, KeysTypedAtTheSmallWindowNoticeAreNotTaken) {
  wait_for_menu();
  tmux("resize-window -x 60 -y 20");
  ASSERT_TRUE(eventually([&] { return pane_shows("Please make the window at least 80 x 25"); }));
  const long before = bytes_read_by_program();
  ASSERT_GE(before, 0);
  // F at the menu would start the installation.
  tmux("send-keys F");
  ASSERT_TRUE(eventually([&] { return bytes_read_by_program() > before; }));
  tmux("resize-window -x 80 -y 25");
  ASSERT_TRUE(eventually([&] { return pane() == MENU; }));
  // Still the menu's key: A asks the abort question.
  tmux("send-keys A");
  EXPECT_TRUE(eventually([&] { return pane_shows(QUESTION); }));
}

TEST_F(TerminalRun, APasteAtTheMenuIsDiscarded) {
  wait_for_menu();
  const long before = bytes_read_by_program();
  ASSERT_GE(before, 0);
  paste("F");
  // The F and the paste's frame around it (ESC [ 200 ~ and ESC [ 201 ~) have been read.
  ASSERT_TRUE(eventually([&] { return bytes_read_by_program() >= before + 13; }));
  EXPECT_EQ(pane(), MENU);
  tmux("send-keys A");
  EXPECT_TRUE(eventually([&] { return pane_shows(QUESTION); }));
}

// The pane's shell waits for a line before it starts the program, so that everything the
// program sends to the terminal is captured.
struct DumbTerminalRun : TerminalRun {
  std::string terminal_type() override { return "dumb"; }
  bool start_on_go() override { return true; }
};

TEST_F(DumbTerminalRun, ATerminalThatCannotPlaceItsCursorIsRefusedAndLeftUntouched) {
  tmux("pipe-pane -o " + shell_quoted("cat >> " + shell_quoted(work / "output")));
  tmux("send-keys Enter");
  ASSERT_TRUE(eventually([&] { return status() != -1; }));
  EXPECT_EQ(status(), 2);
  EXPECT_EQ(read_file(work / "stderr"),
            "libgraft: the terminal 'dumb' cannot place its cursor: a full-screen terminal is "
            "needed (or --plain for plain lines, or --keys FILE)\n");
  ASSERT_TRUE(eventually(
      [&] { return read_file(work / "output").find("the-run-ended") != std::string::npos; }));
  // The only output is the shell's: the line typed to start it and its closing word.
  EXPECT_EQ(read_file(work / "output").find('\x1B'), std::string::npos);
  EXPECT_EQ(terminal_state(), "0 1 0 0");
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
      put_word(library, 2 * i, static_cast<std::uint16_t>(records[i]));
      put_word(library, 10 * records[i], static_cast<std::uint16_t>(symbols[i]));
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
  EXPECT_EQ(terminal_state(), "1 1 0 0");
  tmux("send-keys Enter");
  ASSERT_TRUE(eventually([&] { return pane_shows("INSERT ANOTHER DISKETTE"); }));
  EXPECT_EQ(pane()[3], "          Please insert the next Optional Library diskette in drive A.");
  EXPECT_EQ(pane()[14], "              Press  E  to end if no more libraries to be linked");
  EXPECT_EQ(terminal_state(), "1 0 0 0");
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
  const auto word = [&](std::size_t k) { return unsigned{word_at(index, 2 * k)}; };
  EXPECT_EQ(word(1000), 1u * 512 + 0);
  EXPECT_EQ(word(1001), 1u * 512 + 1);
  EXPECT_EQ(word(1005), 1u * 512 + 2);
  for (std::size_t k = 1002; k < 1005; ++k) EXPECT_EQ(word(k), 0u) << k;
  EXPECT_EQ(index.substr(0, 28), "VELLORA STUDIO       VERSION");
  EXPECT_EQ(index.substr(29, 4), "   1");
  EXPECT_EQ(static_cast<unsigned char>(index[150 + 1]), 22);  // "Optional Library #1"
}

// The installation with the pictures of every wait in a file, so that a test knows when the
// program has taken a key and waits for the next.
struct TerminalPathField : TerminalInstallation {
  std::string more_arguments() override {
    return TerminalInstallation::more_arguments() + " --screens " + shell_quoted(work / "screens");
  }

  std::size_t waits() {
    const std::string log = read_file(work / "screens");
    std::size_t count = 0;
    for (std::size_t at = log.find("--- wait "); at != std::string::npos;
         at = log.find("--- wait ", at + 1))
      ++count;
    return count;
  }

  void open_windows_directory_field() {
    wait_for_menu();
    tmux("send-keys F");
    ASSERT_TRUE(eventually([&] { return pane()[19] == field_row("C:\\WINDOWS"); }));
  }

  // Sends one key's bytes and waits until the program has taken it and waits again.
  void key(const std::string& bytes) {
    const std::size_t before = waits();
    send_bytes(bytes);
    ASSERT_TRUE(eventually([&] { return waits() > before; }));
  }
};

struct FieldKey {
  const char* name;
  const char* bytes;
  const char* field;  // the field's text once the key is taken
};

TEST_F(TerminalPathField, HomeEndAndTheOtherKeysWorkInEveryCommonEncoding) {
  open_windows_directory_field();
  // One run, key after key: a key that should do nothing shows it in the row after it, which
  // a wrongly read sequence (a stray ~, say) would change.
  const FieldKey keys[] = {
      {"Home, VT220", "\x1B[1~", ""},
      {"End, VT220", "\x1B[4~", "C:\\WINDOWS"},
      {"Home, CSI", "\x1B[H", ""},
      {"End, CSI", "\x1B[F", "C:\\WINDOWS"},
      {"Home, SS3", "\x1BOH", ""},
      {"End, SS3", "\x1BOF", "C:\\WINDOWS"},
      {"Home, rxvt", "\x1B[7~", ""},
      {"End, rxvt", "\x1B[8~", "C:\\WINDOWS"},
      {"Left, CSI", "\x1B[D", "C:\\WINDOW"},
      {"Left, SS3", "\x1BOD", "C:\\WINDO"},
      {"Right, CSI", "\x1B[C", "C:\\WINDOW"},
      {"Right, SS3", "\x1BOC", "C:\\WINDOWS"},
      {"Shift-Tab", "\x1B[Z", "C:\\WINDOW"},
      {"Delete does nothing", "\x1B[3~", "C:\\WINDOW"},
      {"Insert does nothing", "\x1B[2~", "C:\\WINDOW"},
      {"F1 does nothing", "\x1BOP", "C:\\WINDOW"},
      {"F5 does nothing", "\x1B[15~", "C:\\WINDOW"},
      {"F1, Linux console, does nothing", "\x1B[[A", "C:\\WINDOW"},
      {"Backspace as DEL", "\x7F", "C:\\WINDO"},
      {"End, VT220, again", "\x1B[4~", "C:\\WINDOWS"},
  };
  for (const FieldKey& k : keys) {
    SCOPED_TRACE(k.name);
    key(k.bytes);
    EXPECT_TRUE(eventually([&] { return pane()[19] == field_row(k.field); })) << pane()[19];
  }
  key("\r");
  EXPECT_TRUE(eventually([&] { return pane_shows("INSERT ANOTHER DISKETTE"); }));
}

TEST_F(TerminalPathField, APastedPathIsTypedIntoTheField) {
  open_windows_directory_field();
  key("\x1B[1~");
  ASSERT_TRUE(eventually([&] { return pane()[19] == field_row(""); }));
  paste("C:\\WINDOWS");
  ASSERT_TRUE(eventually([&] { return pane()[19] == field_row("C:\\WINDOWS"); }));
  tmux("send-keys Enter");
  // The pasted path was the Windows directory: its WIN.INI names the library directory.
  EXPECT_TRUE(eventually([&] { return pane_shows("INSERT ANOTHER DISKETTE"); }));
}

// The program started from an interactive shell with job control, as a user starts it.
struct StoppedInstallation : TerminalPathField {
  bool interactive_shell() override { return true; }

  // Stops the program at the path field with the signal and continues it with fg, as the
  // shell's user does; then types a path and Return one key at a time.
  void stop_and_continue(int signal_number) {
    open_windows_directory_field();
    const pid_t program = program_pid();
    ASSERT_GT(program, 0);
    ASSERT_EQ(::kill(program, signal_number), 0);
    ASSERT_TRUE(eventually([&] { return pane_shows("Stopped"); }));
    tmux("send-keys -l fg");
    tmux("send-keys Enter");
    // The screen is drawn again over whatever the shell wrote.
    ASSERT_TRUE(eventually([&] { return pane()[19] == field_row("C:\\WINDOWS"); }));
    EXPECT_FALSE(pane_shows("Stopped"));
    EXPECT_EQ(terminal_state(), "1 1 0 0");
    key("\x1B[1~");
    const std::string path = "C:\\WINDOWS";
    for (std::size_t i = 0; i < path.size(); ++i) {
      key(path.substr(i, 1));
      ASSERT_TRUE(eventually([&] { return pane()[19] == field_row(path.substr(0, i + 1)); }));
    }
    send_bytes("\r");
    EXPECT_TRUE(eventually([&] { return pane_shows("INSERT ANOTHER DISKETTE"); }));
  }
};

TEST_F(StoppedInstallation, AfterSigstopAndFgAPathTypedIsAccepted) {
  stop_and_continue(SIGSTOP);
}

TEST_F(StoppedInstallation, AfterSigtstpAndFgAPathTypedIsAccepted) {
  stop_and_continue(SIGTSTP);
}

}  // namespace
