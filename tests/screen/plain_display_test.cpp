// The plain-line display: what it prints at each key wait, and the keys that lines of input
// give, through a pipe (or a pseudo-terminal) and an output file.

#include "screen/plain_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

constexpr KeyCode Enter = 0x000D;
constexpr KeyCode Esc = 0x001B;
constexpr KeyCode Backspace = 0x0008;
constexpr KeyCode Home = 0x4700;
constexpr KeyCode F10 = 0x4400;

// A plain display reading from a pipe the test writes into and printing into a file.
struct PlainRun {
  TempDir temp;
  int input[2] = {-1, -1};
  std::unique_ptr<CheckedOutput> output;
  std::unique_ptr<PlainDisplay> display;

  PlainRun() {
    if (::pipe(input) != 0) ADD_FAILURE() << "no pipe";
    output = std::make_unique<CheckedOutput>(std::fopen((temp / "out").c_str(), "wb"), "out");
    display = std::make_unique<PlainDisplay>(input[0], *output, nullptr);
  }
  ~PlainRun() {
    display.reset();
    if (input[1] >= 0) ::close(input[1]);
    ::close(input[0]);
  }
  PlainRun(const PlainRun&) = delete;
  PlainRun& operator=(const PlainRun&) = delete;

  /// Writes bytes into the display's input.
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(input[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  /// Ends the input.
  void end_input() {
    ::close(input[1]);
    input[1] = -1;
  }
  /// Everything printed so far.
  std::string printed() const { return read_file(temp / "out"); }
  /// Writes a text on a row from a column on, cell by cell as the console does.
  void put(int column, int row, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      display->move_cursor(column + static_cast<int>(i), row);
      display->write_cell(static_cast<Byte>(text[i]), 0x0F);
    }
  }
  /// The key of a wait of the path field showing the text, as the console waits for one.
  KeyCode field_key(std::string_view text = "") {
    display->awaiting_path(text);
    return display->wait_key(true);
  }
  /// The exit status a wait ends the run with, or nothing when it gives a key.
  std::optional<int> wait_ends() {
    try {
      display->wait_key(true);
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.message, "");
      return end.status;
    }
    return std::nullopt;
  }
};

TEST(PlainDisplay, TheFirstWaitPrintsEveryRowAsPlainTextThenTheKeyPrompt) {
  PlainRun run;
  // Row 0 stays as the first blank has left it: nothing at all.
  run.put(23, 1, "LIBGRAFT INSTALLATION MENU  V1.0T");
  run.put(72, 1, "0001");
  run.put(10, 3, "\xC9\xCD\xCD\xCD\xBB");  // a frame's top: nothing left
  run.put(10, 4,
          "\xBA"
          "C:\\WINDOWS"
          "\xBA");                                         // the frame goes, the text stays
  run.put(0, 5, "Press Return \x11\xC4\xD9 to continue");  // the arrow's line goes, not its head
  run.put(0, 6,
          std::string("a\0\0b\xFF\xFF"
                      "c   d",
                      11));  // NUL and 0xFF are blanks
  run.put(0, 7,
          "caf\x82 \xB0\xB1\xB2\xDB\xDC\xDD\xDE\xDF \x9C"
          "5");
  run.put(79, 8, "Z");
  run.put(0, 24, "\xE0\xE1\xFE");  // Greek letters and the small square stay: not lines
  run.send("x\n");
  EXPECT_EQ(run.display->wait_key(true), 'x');
  EXPECT_EQ(run.printed(),
            "LIBGRAFT INSTALLATION MENU V1.0T 0001\n"
            "C:\\WINDOWS\n"
            "Press Return \u25C4 to continue\n"
            "a b c d\n"
            "caf\u00E9 \u00A35\n"
            "Z\n"
            "\u03B1\u00DF\u25A0\n"
            "key> \n");
}

TEST(PlainDisplay, LaterWaitsPrintOnlyTheRowsWrittenOverSinceTheLastOne) {
  PlainRun run;
  run.put(0, 0, "TITLE");
  run.put(0, 2, "first text");
  run.put(0, 4, "stays");
  run.put(0, 6, "goes");
  run.send("a\nb\nc\nd\n");
  EXPECT_EQ(run.display->wait_key(true), 'a');
  const std::string first = run.printed();
  EXPECT_EQ(first, "TITLE\nfirst text\nstays\ngoes\nkey> \n");

  run.put(0, 2, "second");  // written over: printed whole
  run.put(0, 4, "stays");   // the same characters again: not written over
  run.put(0, 6, "    ");    // blanked: written over, but nothing is left to print
  EXPECT_EQ(run.display->wait_key(true), 'b');
  EXPECT_EQ(run.printed(), first + "secondtext\nkey> \n");

  // A new screen with the same title: cleared and drawn again, the title is said again.
  run.display->blank_window(0x0F);
  run.put(0, 0, "TITLE");
  run.put(0, 9, "new screen");
  EXPECT_EQ(run.display->wait_key(true), 'c');
  EXPECT_EQ(run.printed(), first + "secondtext\nkey> \nTITLE\nnew screen\nkey> \n");

  // Nothing written: the prompt alone.
  const std::string before = run.printed();
  EXPECT_EQ(run.display->wait_key(true), 'd');
  EXPECT_EQ(run.printed(), before + "key> \n");
}

struct AnswerCase {
  const char* name;
  std::string input;
  std::vector<KeyCode> keys;  // the keys of that many key waits
  int prompts;                // prompt lines printed for them
};

TEST(PlainDisplay, AtAKeyWaitALineIsOneKey) {
  const AnswerCase cases[] = {
      {"a letter", "F\n", {'F'}, 1},
      {"a small letter stays small", "f\n", {'f'}, 1},
      {"an empty line is Enter", "\n", {Enter}, 1},
      {"a line end of CR LF", "C\r\n\r\n", {'C', Enter}, 2},
      {"only the first character counts", "Cancel\nE\n", {'C', 'E'}, 2},
      {"a key name", "<Esc>\n<F10>\n<home>\n", {Esc, F10, Home}, 3},
      {"a key number", "<0x4700>\n", {Home}, 1},
      {"the less-than sign by name", "<lt>\n", {'<'}, 1},
      {"a name with more behind is its first character", "<Esc> please\n", {'<'}, 1},
      {"an unknown name is its first character", "<Return>\n", {'<'}, 1},
      {"a character of code page 437", "\u00E9t\u00E9\n", {0x82}, 1},
      {"a character with no code answers nothing", "\u20AC\nY\n", {'Y'}, 2},
      {"a broken UTF-8 byte answers nothing", "\xC3\nN\n", {'N'}, 2},
      {"DEL is Backspace, as at a terminal", "\x7F\n", {Backspace}, 1},
      {"the last line needs no line end", "A\nE", {'A', 'E'}, 2},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    PlainRun run;
    run.send(c.input);
    run.end_input();
    for (KeyCode key : c.keys) EXPECT_EQ(run.display->wait_key(true), key);
    std::string prompts;
    for (int i = 0; i < c.prompts; ++i) prompts += "key> \n";
    EXPECT_EQ(run.printed(), prompts);
    EXPECT_EQ(run.wait_ends(), 130) << "the input holds no more answers";
  }
}

TEST(PlainDisplay, AtThePathFieldALineReplacesTheTextAndAnEmptyOneAcceptsIt) {
  const struct {
    const char* name;
    std::string input;
    std::vector<KeyCode> keys;  // the keys of the field's waits, Enter last
    int prompts;
  } cases[] = {
      {"the text shown accepted", "\n", {Enter}, 1},
      {"a new path", "D:\\WIN\n", {Home, 'D', ':', '\\', 'W', 'I', 'N', Enter}, 1},
      {"small letters as typed", "c:\\x\n", {Home, 'c', ':', '\\', 'x', Enter}, 1},
      {"a control character is no part of a path", "A\tB\x7F\x01\n", {Home, 'A', 'B', Enter}, 1},
      {"a key name is that key alone", "<BS>\n<Home>\nZ\n", {Backspace, Home, Home, 'Z', Enter}, 3},
      {"a line end of CR LF", "E:\r\n", {Home, 'E', ':', Enter}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlainRun run;
    run.send(c.input);
    run.end_input();
    std::vector<KeyCode> keys;
    while (keys.empty() || keys.back() != Enter) {
      keys.push_back(run.field_key("C:\\WINDOWS"));
      ASSERT_LE(keys.size(), c.keys.size() + 1);
    }
    EXPECT_EQ(keys, c.keys);
    std::string prompts;
    for (int i = 0; i < c.prompts; ++i) prompts += "path> C:\\WINDOWS\n";
    EXPECT_EQ(run.printed(), prompts);
  }
}

TEST(PlainDisplay, ThePromptNamesWhatIsAwaitedForOneWaitOnly) {
  PlainRun run;
  run.send("\n\n\n\n");
  run.display->awaiting_path("A:\\\x81");  // code page 437 in the field: shown in UTF-8
  run.display->wait_key(true);
  run.display->awaiting_path("");
  run.display->wait_key(true);
  run.display->wait_key(true);  // told nothing: a key
  run.display->awaiting(Awaited::AbortQuestion);
  run.display->wait_key(true);
  EXPECT_EQ(run.printed(), "path> A:\\\u00FC\npath> \nkey> \nkey> \n");
}

TEST(PlainDisplay, KeysOfAPathLineGoToThePathFieldAlone) {
  PlainRun run;
  run.send("XY\nC\n");
  EXPECT_EQ(run.field_key(), Home);
  // The program leaves the field before the line's keys are taken: the next key wait reads
  // a line of its own.
  EXPECT_EQ(run.display->wait_key(true), 'C');
}

TEST(PlainDisplay, ABeepIsOneBelAtTheStartOfTheNextPromptLine) {
  PlainRun run;
  run.send("a\nb\n");
  run.put(0, 24, "Are you sure?");
  run.display->beep();
  run.display->beep();
  run.display->wait_key(true);
  run.display->wait_key(true);
  EXPECT_EQ(run.printed(), "Are you sure?\n\akey> \nkey> \n");
}

TEST(PlainDisplay, EachLibraryLinkedIsALineAtOnce) {
  PlainRun run;
  run.display->linking_library("DLIB5.VSL");
  run.put(0, 0, "LINKING");
  run.display->linking_library("DLIB\x9B.VSL");
  EXPECT_EQ(run.printed(), "linking DLIB5.VSL\nlinking DLIB\u00A2.VSL\n");
  run.send("\n");
  run.display->wait_key(true);
  EXPECT_EQ(run.printed(), "linking DLIB5.VSL\nlinking DLIB\u00A2.VSL\nLINKING\nkey> \n");
}

TEST(PlainDisplay, TheEndOfTheInputIsTheBreak) {
  PlainRun run;
  run.send("F\n");
  run.end_input();
  EXPECT_EQ(run.display->wait_key(true), 'F');
  EXPECT_EQ(run.wait_ends(), 130);
  EXPECT_EQ(run.wait_ends(), 130) << "and stays so";
}

TEST(PlainDisplay, ABreakCharacterOrNameIsTheBreak) {
  for (const std::string line : {"\x03", "<C-c>", "<c-C>"}) {
    SCOPED_TRACE(line);
    PlainRun run;
    run.send(line + "\nF\n");
    EXPECT_EQ(run.wait_ends(), 130);
  }
  PlainRun run;
  run.send("A\x03Z\n");
  EXPECT_EQ(run.field_key(), Home);
  EXPECT_EQ(run.field_key(), 'A');
  EXPECT_EQ(run.field_key(), 'Z') << "a control character in a path line is passed over";
}

TEST(PlainDisplay, ALongLineIsCutAndItsRestIsNoLineOfItsOwn) {
  PlainRun run;
  std::thread writer([&] { run.send(std::string(200000, 'A') + "\nB\n"); });
  EXPECT_EQ(run.display->wait_key(true), 'A');
  EXPECT_EQ(run.display->wait_key(true), 'B');
  writer.join();
  // At the path field a long line is cut to 1024 characters.
  run.send(std::string(3000, 'p') + "\n");
  std::size_t typed = 0;
  KeyCode key = run.field_key();
  EXPECT_EQ(key, Home);
  while ((key = run.field_key()) == 'p') ++typed;
  EXPECT_EQ(key, Enter);
  EXPECT_EQ(typed, 1024u);
}

TEST(PlainDisplay, SigintAtAWaitOrBeforeItIsTheBreak) {
  struct sigaction before {};
  ::sigaction(SIGINT, nullptr, &before);
  {
    PlainRun run;
    std::thread interrupter([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::kill(::getpid(), SIGINT);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run.wait_ends(), 130) << "no line came: the signal ended the wait";
    interrupter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  {
    // Come while the program works, it ends the next wait though a line is there.
    PlainRun run;
    run.send("F\n");
    ::kill(::getpid(), SIGINT);
    EXPECT_EQ(run.wait_ends(), 130);
  }
  struct sigaction after {};
  ::sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler) << "SIGINT is given back";
}

TEST(PlainDisplay, EveryWaitIsPicturedInTheScreensLogThoseOfAPathLineToo) {
  TempDir temp;
  ScreensLog log;
  ASSERT_TRUE(log.open(temp / "screens"));
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  CheckedOutput output(std::fopen((temp / "out").c_str(), "wb"), "out");
  {
    PlainDisplay display(input[0], output, &log);
    ASSERT_EQ(::write(input[1], "AB\n", 3), 3);
    for (int i = 0; i < 4; ++i) {
      display.awaiting_path("");
      display.wait_key(true);
    }
  }
  ::close(input[0]);
  ::close(input[1]);
  ASSERT_TRUE(log.close());
  const std::string pictures = read_file(temp / "screens");
  EXPECT_NE(pictures.find("--- wait 4: "), std::string::npos) << pictures;
  EXPECT_EQ(pictures.find("--- wait 5: "), std::string::npos) << pictures;
}

// A pseudo-terminal whose slave side is the display's input, as when a user types at a
// serial console or a console screen reader.
struct TypedRun {
  TempDir temp;
  int master = -1;
  int slave = -1;
  std::unique_ptr<CheckedOutput> output;
  std::unique_ptr<PlainDisplay> display;

  TypedRun() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    output = std::make_unique<CheckedOutput>(std::fopen((temp / "out").c_str(), "wb"), "out");
    display = std::make_unique<PlainDisplay>(slave, *output, nullptr);
  }
  ~TypedRun() {
    display.reset();
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  TypedRun(const TypedRun&) = delete;
  TypedRun& operator=(const TypedRun&) = delete;
};

TEST(PlainDisplay, AtATerminalThePromptWaitsOnItsLineForTheAnswer) {
  TypedRun run;
  ASSERT_GE(run.slave, 0);
  // The terminal's echo of the answer ends the prompt's line.
  ASSERT_EQ(::write(run.master, "f\n", 2), 2);
  EXPECT_EQ(run.display->wait_key(true), 'f');
  EXPECT_EQ(read_file(run.temp / "out"), "key> ");
  // End of input at a terminal (Ctrl-D at the start of a line) closes the prompt's line.
  termios modes{};
  ASSERT_EQ(::tcgetattr(run.slave, &modes), 0);
  const char end_of_file = static_cast<char>(modes.c_cc[VEOF]);
  ASSERT_EQ(::write(run.master, &end_of_file, 1), 1);
  try {
    run.display->wait_key(true);
    ADD_FAILURE() << "the end of the input gave a key";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, 130);
  }
  EXPECT_EQ(read_file(run.temp / "out"), "key> key> \n");
}

}  // namespace
