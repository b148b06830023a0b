#include "host/terminal_display.h"

#include <curses.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

struct KeyCase {
  const char* name;
  bool function_key;
  std::uint32_t value;
  KeyCode expected;
};

const KeyCase KEYS[] = {
    {"letter", false, 'a', 0x0061},
    {"capital", false, 'F', 0x0046},
    {"blank", false, ' ', 0x0020},
    {"tilde", false, '~', 0x007E},
    {"Enter", false, '\r', 0x000D},
    {"keypad Enter", true, KEY_ENTER, 0x000D},
    {"Backspace as DEL", false, 0x7F, 0x0008},
    {"Backspace as ^H", false, 0x08, 0x0008},
    {"Backspace key", true, KEY_BACKSPACE, 0x0008},
    {"Tab", false, '\t', 0x0009},
    {"Shift-Tab", true, KEY_BTAB, 0x0F00},
    {"Esc", false, 0x1B, 0x001B},
    {"Home", true, KEY_HOME, 0x4700},
    {"End", true, KEY_END, 0x4F00},
    {"Left", true, KEY_LEFT, 0x4B00},
    {"Right", true, KEY_RIGHT, 0x4D00},
    {"Up", true, KEY_UP, 0x4800},
    {"Down", true, KEY_DOWN, 0x5000},
    {"PgUp", true, KEY_PPAGE, 0x4900},
    {"PgDn", true, KEY_NPAGE, 0x5100},
    {"Insert", true, KEY_IC, 0x5200},
    {"Delete", true, KEY_DC, 0x5300},
    {"F1", true, static_cast<std::uint32_t>(KEY_F(1)), 0x3B00},
    {"F5", true, static_cast<std::uint32_t>(KEY_F(5)), 0x3F00},
    {"F10", true, static_cast<std::uint32_t>(KEY_F(10)), 0x4400},
    {"F11", true, static_cast<std::uint32_t>(KEY_F(11)), 0x8500},
    {"F12", true, static_cast<std::uint32_t>(KEY_F(12)), 0x8600},
    {"Ctrl-A", false, 0x01, 0x0001},
    {"Ctrl-C, the break", false, 0x03, 0x0003},
    {"Ctrl-Z", false, 0x1A, 0x001A},
    {"u umlaut", false, 0x00FC, 0x0081},
    {"light horizontal", false, 0x2500, 0x00C4},
    {"no-break space", false, 0x00A0, 0x00FF},
    {"euro sign has no code", false, 0x20AC, 0},
    {"resize is no key", true, KEY_RESIZE, 0},
    {"mouse is no key", true, KEY_MOUSE, 0},
    {"F13 is no key", true, static_cast<std::uint32_t>(KEY_F(13)), 0},
    {"NUL is no key", false, 0x00, 0},
};

TEST(TerminalKeys, TerminalKeysBecomePcKeyCodes) {
  for (const KeyCase& c : KEYS) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_key_code(c.function_key, c.value), c.expected);
  }
}

// A child process that runs a TerminalDisplay on the slave side of a pseudo terminal, while the
// test plays the user on the master side.
struct PseudoTerminal {
  int master = -1;
  int ready[2] = {-1, -1};   // child to test: the display is up
  int result[2] = {-1, -1};  // child to test: the key it got
  pid_t child = -1;

  PseudoTerminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ::ioctl(master, TIOCSWINSZ, &size);
    if (::pipe(ready) != 0 || ::pipe(result) != 0) return;
  }

  // Starts the child: it takes the terminal over, says so, waits until input is there, reads one
  // key with wait_key(discard) and sends it back.
  void start(bool discard) {
    const std::string slave = ::ptsname(master);
    child = ::fork();
    if (child != 0) return;
    ::setsid();
    const int terminal = ::open(slave.c_str(), O_RDWR);
    if (terminal < 0) ::_exit(10);
    ::dup2(terminal, 0);
    ::dup2(terminal, 1);
    ::setenv("TERM", "xterm-256color", 1);
    KeyCode key = 0;
    try {
      TerminalDisplay display(nullptr);
      if (::write(ready[1], "R", 1) != 1) ::_exit(11);
      pollfd input{0, POLLIN, 0};
      ::poll(&input, 1, 10000);
      key = display.wait_key(discard);
      display.restore();
    } catch (const ProgramEnd& end) {
      key = static_cast<KeyCode>(0xE000 + end.status);
    }
    if (::write(result[1], &key, sizeof key) != static_cast<ssize_t>(sizeof key)) ::_exit(12);
    ::_exit(0);
  }

  // Reads what the child sent on a pipe, draining the terminal's output meanwhile so that the
  // child never blocks on it; each time nothing came for a while, types the text (if any).
  bool receive(int pipe, void* buffer, std::size_t size, const char* retype) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd fds[2] = {{pipe, POLLIN, 0}, {master, POLLIN, 0}};
      ::poll(fds, 2, 50);
      if (fds[0].revents & POLLIN) return ::read(pipe, buffer, size) == static_cast<ssize_t>(size);
      if (fds[1].revents & POLLIN) {
        char drained[4096];
        if (::read(master, drained, sizeof drained) < 0) return false;
        continue;
      }
      if (retype != nullptr) type(retype);
    }
    return false;
  }

  void type(const char* text) {
    const auto length = static_cast<ssize_t>(std::char_traits<char>::length(text));
    ASSERT_EQ(::write(master, text, static_cast<std::size_t>(length)), length);
  }

  ~PseudoTerminal() {
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    for (int fd : {master, ready[0], ready[1], result[0], result[1]})
      if (fd >= 0) ::close(fd);
  }
};

TEST(TerminalDisplay, KeysTypedAheadAreDiscardedWhenAsked) {
  PseudoTerminal pty;
  ASSERT_GE(pty.master, 0);
  pty.start(true);
  char ready = 0;
  ASSERT_TRUE(pty.receive(pty.ready[0], &ready, 1, nullptr));
  pty.type("ab");
  KeyCode key = 0;
  // The key that is read is one typed after the wait began, however long that took.
  ASSERT_TRUE(pty.receive(pty.result[0], &key, sizeof key, "c"));
  EXPECT_EQ(key, 0x0063);
}

TEST(TerminalDisplay, KeysTypedAheadAreKeptOtherwise) {
  PseudoTerminal pty;
  ASSERT_GE(pty.master, 0);
  pty.start(false);
  char ready = 0;
  ASSERT_TRUE(pty.receive(pty.ready[0], &ready, 1, nullptr));
  pty.type("ab");
  KeyCode key = 0;
  ASSERT_TRUE(pty.receive(pty.result[0], &key, sizeof key, nullptr));
  EXPECT_EQ(key, 0x0061);
}

TEST(TerminalDisplay, CtrlCWhileAKeyIsAwaitedIsTheBreak) {
  PseudoTerminal pty;
  ASSERT_GE(pty.master, 0);
  pty.start(false);
  char ready = 0;
  ASSERT_TRUE(pty.receive(pty.ready[0], &ready, 1, nullptr));
  pty.type("\x03");
  KeyCode key = 0;
  ASSERT_TRUE(pty.receive(pty.result[0], &key, sizeof key, nullptr));
  EXPECT_EQ(key, 0xE000 + 130);
}

}  // namespace
