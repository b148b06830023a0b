#include "screen/terminal/terminal_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "screen/terminal/terminal_keys.h"

namespace {

using Keys = std::vector<TerminalKey>;

TerminalKey key(KeyCode code) {
  return {code, false};
}
TerminalKey pasted(KeyCode code) {
  return {code, true};
}

struct KeyCase {
  const char* name;
  std::string bytes;
  Keys expected;
  bool lone_escape_waits = false;  // nothing follows the bytes in time
};

const KeyCase KEYS[] = {
    {"letter", "a", {key(0x0061)}},
    {"capital", "F", {key(0x0046)}},
    {"blank", " ", {key(0x0020)}},
    {"tilde", "~", {key(0x007E)}},
    {"Enter", "\r", {key(0x000D)}},
    {"keypad Enter in SS3 form", "\x1BOM", {key(0x000D)}},
    {"Backspace as DEL", "\x7F", {key(0x0008)}},
    {"Backspace as ^H", "\x08", {key(0x0008)}},
    {"Tab", "\t", {key(0x0009)}},
    {"Shift-Tab", "\x1B[Z", {key(0x0F00)}},
    {"lone Esc", "\x1B", {key(0x001B)}, true},
    {"Esc twice", "\x1B\x1B", {key(0x001B), key(0x001B)}, true},
    {"Esc then a key", "\x1B\x1B[A", {key(0x001B), key(0x4800)}},
    {"Home, VT220", "\x1B[1~", {key(0x4700)}},
    {"Home, CSI", "\x1B[H", {key(0x4700)}},
    {"Home, SS3", "\x1BOH", {key(0x4700)}},
    {"Home, rxvt", "\x1B[7~", {key(0x4700)}},
    {"Home with Ctrl", "\x1B[1;5H", {key(0x4700)}},
    {"End, VT220", "\x1B[4~", {key(0x4F00)}},
    {"End, CSI", "\x1B[F", {key(0x4F00)}},
    {"End, SS3", "\x1BOF", {key(0x4F00)}},
    {"End, rxvt", "\x1B[8~", {key(0x4F00)}},
    {"Up, Down, Right, Left, CSI",
     "\x1B[A\x1B[B\x1B[C\x1B[D",
     {key(0x4800), key(0x5000), key(0x4D00), key(0x4B00)}},
    {"Up, Down, Right, Left, SS3",
     "\x1BOA\x1BOB\x1BOC\x1BOD",
     {key(0x4800), key(0x5000), key(0x4D00), key(0x4B00)}},
    {"Left with Shift, xterm", "\x1B[1;2D", {key(0x4B00)}},
    {"Left with Shift, rxvt", "\x1B[d", {key(0x4B00)}},
    {"Insert, Delete", "\x1B[2~\x1B[3~", {key(0x5200), key(0x5300)}},
    {"PgUp, PgDn", "\x1B[5~\x1B[6~", {key(0x4900), key(0x5100)}},
    {"PgUp with Shift, rxvt", "\x1B[5$", {key(0x4900)}},
    {"F1 to F4, SS3",
     "\x1BOP\x1BOQ\x1BOR\x1BOS",
     {key(0x3B00), key(0x3C00), key(0x3D00), key(0x3E00)}},
    {"F1 to F4, VT220",
     "\x1B[11~\x1B[12~\x1B[13~\x1B[14~",
     {key(0x3B00), key(0x3C00), key(0x3D00), key(0x3E00)}},
    {"F1 with Shift, xterm", "\x1B[1;2P", {key(0x3B00)}},
    {"F1 to F5, Linux console",
     "\x1B[[A\x1B[[B\x1B[[C\x1B[[D\x1B[[E",
     {key(0x3B00), key(0x3C00), key(0x3D00), key(0x3E00), key(0x3F00)}},
    {"F5 to F10",
     "\x1B[15~\x1B[17~\x1B[18~\x1B[19~\x1B[20~\x1B[21~",
     {key(0x3F00), key(0x4000), key(0x4100), key(0x4200), key(0x4300), key(0x4400)}},
    {"F11, F12", "\x1B[23~\x1B[24~", {key(0x8500), key(0x8600)}},
    {"Ctrl-A, Ctrl-C, Ctrl-Z", "\x01\x03\x1A", {key(0x0001), key(0x0003), key(0x001A)}},
    {"u umlaut", "\xC3\xBC", {key(0x0081)}},
    {"light horizontal", "\xE2\x94\x80", {key(0x00C4)}},
    {"no-break space", "\xC2\xA0", {key(0x00FF)}},
    {"euro sign has no code", "\xE2\x82\xAC", {}},
    {"a broken character is dropped",
     "\xC3"
     "a",
     {key(0x0061)}},
    {"F13 is no key", "\x1B[25~", {}},
    {"focus report is no key", "\x1B[I", {}},
    {"mouse report is no key", "\x1B[<0;12;5M", {}},
    {"Alt with a letter is no key", "\x1Bx", {}},
    {"NUL is no key", std::string(1, '\0'), {}},
    {"a paste is text",
     "\x1B[200~C:\\VS\x1B[201~x",
     {pasted('C'), pasted(':'), pasted('\\'), pasted('V'), pasted('S'), key('x')}},
    {"a paste brings no line end, tab, break or key",
     "\x1B[200~a\r\n\t\x03\x1B[Db\x1B[201~",
     {pasted('a'), pasted('b')}},
    {"a paste in UTF-8", "\x1B[200~\xC3\xBC\x1B[201~", {pasted(0x0081)}},
};

// Every case is fed whole and again one byte at a time: a terminal's bytes may arrive split
// anywhere.
TEST(TerminalKeys, TheBytesOfCommonTerminalsBecomePcKeyCodes) {
  for (const KeyCase& c : KEYS) {
    SCOPED_TRACE(c.name);
    const auto* bytes = reinterpret_cast<const Byte*>(c.bytes.data());
    TerminalKeys whole(true);
    Keys keys;
    whole.feed(bytes, c.bytes.size(), keys);
    EXPECT_EQ(whole.pending(), c.lone_escape_waits);
    if (c.lone_escape_waits) whole.time_out(keys);
    EXPECT_EQ(keys, c.expected);
    TerminalKeys split(true);
    Keys split_keys;
    for (std::size_t i = 0; i < c.bytes.size(); ++i) split.feed(bytes + i, 1, split_keys);
    if (c.lone_escape_waits) split.time_out(split_keys);
    EXPECT_EQ(split_keys, c.expected);
  }
}

TEST(TerminalKeys, AnEscapeSequenceWaitsForItsRestInsteadOfBecomingEsc) {
  TerminalKeys decoder(true);
  Keys keys;
  decoder.feed(reinterpret_cast<const Byte*>("\x1B["), 2, keys);
  EXPECT_TRUE(decoder.pending());
  EXPECT_TRUE(keys.empty());
  decoder.feed(reinterpret_cast<const Byte*>("4~"), 2, keys);
  EXPECT_FALSE(decoder.pending());
  EXPECT_EQ(keys, Keys{key(0x4F00)});
}

TEST(TerminalKeys, OutsideUtf8EachHighByteIsALatin1Character) {
  TerminalKeys decoder(false);
  Keys keys;
  const Byte bytes[] = {0xFC, 0xA0, 0xA4};  // u umlaut, no-break space, currency sign
  decoder.feed(bytes, sizeof bytes, keys);
  EXPECT_EQ(keys, (Keys{key(0x0081), key(0x00FF)}));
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

  // Starts the child: it takes the terminal (of the type given) over, says so, runs the body
  // and sends back the 16-bit value the body gives.
  void start(const char* terminal_type, const std::function<KeyCode(TerminalDisplay&)>& body) {
    const std::string slave = ::ptsname(master);
    child = ::fork();
    if (child != 0) return;
    ::setsid();
    const int terminal = ::open(slave.c_str(), O_RDWR);
    if (terminal < 0) ::_exit(10);
    ::dup2(terminal, 0);
    ::dup2(terminal, 1);
    ::setenv("TERM", terminal_type, 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    KeyCode key = 0;
    try {
      TerminalDisplay display(nullptr);
      if (::write(ready[1], "R", 1) != 1) ::_exit(11);
      key = body(display);
      display.restore();
    } catch (const ProgramEnd& end) {
      key = static_cast<KeyCode>(0xE000 + end.status);
    }
    if (::write(result[1], &key, sizeof key) != static_cast<ssize_t>(sizeof key)) ::_exit(12);
    ::_exit(0);
  }

  // Starts a child that reads one key with wait_key(discard), once input is there.
  void start(bool discard) {
    start("xterm-256color", [discard](TerminalDisplay& display) {
      pollfd input{0, POLLIN, 0};
      ::poll(&input, 1, 10000);
      return display.wait_key(discard);
    });
  }

  // Collects the terminal's output until it holds the bytes; false when ten seconds pass first.
  bool output_shows(const std::string& bytes) {
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd fds{master, POLLIN, 0};
      if (::poll(&fds, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t count = ::read(master, buffer, sizeof buffer);
      if (count <= 0) return false;
      output.append(buffer, static_cast<std::size_t>(count));
      if (output.find(bytes) != std::string::npos) return true;
    }
    return false;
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

struct AwaitedKeyCase {
  const char* name;
  bool discard_typed_ahead;
  const char* typed;   // typed once the display is up, before the wait can have begun
  const char* retype;  // typed again whenever nothing came for a while; null for none
  KeyCode expected;    // the key read, or 0xE000 + the status the run ended with
};

TEST(TerminalDisplay, TheAwaitedKeyIsTheOneTheUserMeant) {
  const AwaitedKeyCase cases[] = {
      // The key that is read is one typed after the wait began, however long that took.
      {"keys typed ahead are discarded when asked", true, "ab", "c", 0x0063},
      {"keys typed ahead are kept otherwise", false, "ab", nullptr, 0x0061},
      {"Ctrl-C while a key is awaited is the break", false, "\x03", nullptr, 0xE000 + 130},
  };
  for (const AwaitedKeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoTerminal pty;
    ASSERT_GE(pty.master, 0);
    pty.start(c.discard_typed_ahead);
    char ready = 0;
    ASSERT_TRUE(pty.receive(pty.ready[0], &ready, 1, nullptr));
    pty.type(c.typed);
    KeyCode key = 0;
    ASSERT_TRUE(pty.receive(pty.result[0], &key, sizeof key, c.retype));
    EXPECT_EQ(key, c.expected);
  }
}

TEST(TerminalDisplay, AChangeReachesTheTerminalWhileTheProgramIsBusy) {
  PseudoTerminal pty;
  ASSERT_GE(pty.master, 0);
  pty.start("xterm-256color", [](TerminalDisplay& display) -> KeyCode {
    // Two cells drawn at once, then a long wait with no further output, as on a slow disk:
    // the second cell comes too soon after the first to be sent at once.
    display.move_cursor(0, 0);
    display.write_cell(0x01, 0x0F);
    display.move_cursor(1, 0);
    display.write_cell(0x02, 0x0F);
    for (;;) ::pause();
  });
  EXPECT_TRUE(pty.output_shows("\u263B"));  // the glyph of 0x02
}

struct ColourCase {
  const char* terminal_type;
  std::uint16_t equipment_word;
};

TEST(TerminalDisplay, ATerminalWithEightColoursAndSixtyFourPairsIsAColourAdapter) {
  const ColourCase cases[] = {
      {"linux", ColourEquipmentWord},  // 8 colours, exactly 64 pairs
      {"xterm-256color", ColourEquipmentWord},
      {"vt100", MonochromeEquipmentWord},  // no colours
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.terminal_type);
    PseudoTerminal pty;
    ASSERT_GE(pty.master, 0);
    pty.start(c.terminal_type, [](TerminalDisplay& display) { return display.equipment_word(); });
    KeyCode word = 0;
    ASSERT_TRUE(pty.receive(pty.result[0], &word, sizeof word, nullptr));
    EXPECT_EQ(word, c.equipment_word);
  }
}

struct RefusedCase {
  const char* terminal_type;
  const char* why;
};

TEST(TerminalDisplay, ATerminalThatCannotPlaceItsCursorIsRefusedUntouched) {
  const RefusedCase cases[] = {
      {"dumb", "cannot place its cursor"},
      {"", "TERM is not set"},
      {"no-such-terminal", "unknown terminal type"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.terminal_type);
    PseudoTerminal pty;
    ASSERT_GE(pty.master, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.master, &before), 0);
    pty.start(c.terminal_type, [](TerminalDisplay&) -> KeyCode { return 0; });
    KeyCode key = 0;
    ASSERT_TRUE(pty.receive(pty.result[0], &key, sizeof key, nullptr));
    EXPECT_EQ(key, 0xE000 + 2);
    // Nothing was sent to the terminal and its modes are as they were.
    // (Once the child has gone, the master reads as an error: no bytes either.)
    pollfd output{pty.master, POLLIN, 0};
    if (::poll(&output, 1, 0) > 0) {
      char sent[64];
      EXPECT_LE(::read(pty.master, sent, sizeof sent), 0);
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.master, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
  }
}

}  // namespace
