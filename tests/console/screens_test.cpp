/*
 * Checks how numbered screen templates are drawn and how a key is read with or without the abort
 * question. The drawing tests hand arguments to show_screen on a fresh program and compare text,
 * attributes and final cursor with a listed picture; two further tests read the template bytes
 * directly, for what a trimmed picture cannot show. The key tests queue keys, call get_key and
 * compare its result with the traces it leaves: beeps, row 24, unread keys and what the display
 * was told about each wait.
 */
#include "console/screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "expected_screens.h"
#include "telling_display.h"
#include "test_support.h"

namespace {

// One screen drawn with its arguments, and the picture it must leave: rows from the top, the
// rows not listed are blank; trailing blanks are not written out.
struct ScreenCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything and must carry
  // the screen's arguments themselves.
  void (*draw)(ProgramState&);
  std::vector<std::string> rows;
  // Where drawing ends. Text without a final carriage return leaves the cursor right behind its
  // last character, as on template 3, whose last line of 40 characters ends in column 39 and puts
  // the cursor at 40.
  int cursor_column, cursor_row;
};

// Walks all screen rows, not just the listed ones, so text left below the picture fails too.
void expect_picture(const MemoryDisplay& display, const std::vector<std::string>& rows) {
  for (int r = 0; r < ScreenRows; ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    const std::string expected =
        r < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(r)] : "";
    EXPECT_EQ(display.trimmed_row(r), expected);
    // The attribute is checked even in blank cells, which the text comparison cannot tell apart.
    // The assertion leaves this function at the first wrong cell instead of reporting a whole
    // screen of them; the caller still goes on to its cursor checks.
    for (int c = 0; c < ScreenColumns; ++c)
      ASSERT_EQ(display.screen.attribute[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)],
                0x0F)
          << "column " << c;
  }
}

// The cursor values tell whether a template ends its last line: template 5 has its last text on
// row 4 and finishes at column 0 of row 5, while template 2 stops at column 46 of row 8, directly
// behind the full stop.
const ScreenCase screen_cases[] = {
    {"template 0", [](ProgramState& s) { show_screen(s, ScreenNumber::Empty); }, {}, 0, 1},
    {"template 1, the menu", [](ProgramState& s) { show_screen(s, ScreenNumber::Menu); },
     expected::MENU, 70, 11},
    {"template 2, the Windows directory prompt",
     [](ProgramState& s) { show_screen(s, ScreenNumber::WindowsDirectory); },
     {
         "                         WINDOWS DIRECTORY FOR LIBGRAFT                 0002",
         "",
         "       LIBGRAFT needs to know where WINDOWS is installed on your fixed",
         "",
         "       disk system.  Please enter the Drive:\\Directory where WINDOWS",
         "",
         "       resides.",
         "",
         "       When finished, please press Return \x11\xC4\xD9.",
     },
     46,
     8},
    {"template 3, the library directory prompt",
     [](ProgramState& s) { show_screen(s, ScreenNumber::LibrariesDirectory); },
     {
         "                         LIBGRAFT LIBRARIES DIRECTORY                   0004",
         "",
         "       Please enter the path in which Vellora Studio symbol libraries are",
         "",
         "       located.  This is the directory which contains files of the",
         "",
         "       form \"dlibXXX.vsl\" and it is the directory into which LIBGRAFT",
         "",
         "       will copy new optional libraries.",
     },
     40,
     8},
    {"template 4 with message 5, which ends in column 79",
     [](ProgramState& s) {
       // The 73 characters run from column 7 to column 79, the last of the row, so an unwanted
       // wrap would show in the rows below or in the final cursor row.
       show_screen(
           s, ScreenNumber::ErrorDetected,
           {cp437("#5 There is not enough memory to run LIBGRAFT.  Remove resident programs.")});
     },
     expected::error_screen(
         "#5 There is not enough memory to run LIBGRAFT.  Remove resident programs."),
     0, 15},
    {"template 5",
     [](ProgramState& s) { show_screen(s, ScreenNumber::LoadingFiles); },
     {
         "                                LOADING FILES                           0006",
         "",
         "       LIBGRAFT is loading several files that are needed for the link",
         "",
         "       process.  Please wait.",
     },
     0,
     5},
    {"template 6 with BS bytes stepping back over the article",
     [](ProgramState& s) {
       // The template has "the " in front of the first argument. Four BS bytes move back to its
       // 't', and "any " then covers those four cells exactly. The later arguments bring their own
       // carriage returns, six, one and two of them. Added to row 9, where the same screen ends
       // with empty arguments, they put the cursor on row 18.
       show_screen(s, ScreenNumber::InsertAnotherDiskette,
                   {cp437("\b\b\b\bany Optional Library"), cp437("A"),
                    cp437("picture row 1\rpicture row 2\rpicture row 3\rpicture row 4\rpicture "
                          "row 5\rpicture row 6\r"),
                    cp437("              key line 1\r"),
                    cp437("              key line 2\r              key line 3\r"), cp437("")});
     },
     {
         "                           INSERT ANOTHER DISKETTE                      0007",
         "",
         "",
         "          Please insert any Optional Library diskette in drive A.",
         "",
         "picture row 1",
         "picture row 2",
         "picture row 3",
         "picture row 4",
         "picture row 5",
         "picture row 6",
         "",
         "",
         "              key line 1",
         "              key line 2",
         "              key line 3",
     },
     0,
     18},
    {"template 7",
     [](ProgramState& s) { show_screen(s, ScreenNumber::CopyingFiles, {cp437("from the")}); },
     {
         "                                COPYING FILES                           0012",
         "",
         "       LIBGRAFT is copying libraries.  The files are being transferred",
         "",
         "       from the Optional Library diskette.",
         "",
         "",
         "                            DO NOT REMOVE DISKETTE",
     },
     0,
     8},
    {"template 8 with an 11-character name",
     [](ProgramState& s) {
       // Eight characters, a dot and three more are the longest name DOS allows, so this is the
       // widest file name the line has to hold.
       show_screen(s, ScreenNumber::LinkingLibraries, {cp437("DLIB123.VSL")});
     },
     {
         "                         LINKING LIBRARIES INTO INDEX                   0014",
         "",
         "       LIBGRAFT is linking DLIB123.VSL into the Vellora Studio index.",
         "",
         "       Please wait.  Do not remove the diskette during this process.",
         "",
         "",
         "                             Linking Symbol #",
     },
     0,
     8},
    {"template 9",
     [](ProgramState& s) { show_screen(s, ScreenNumber::SearchingForLibraries); },
     {
         "                            SEARCHING FOR LIBRARIES                     0015",
         "",
         "       LIBGRAFT is searching for libraries to update the symbol index.",
         "",
         "       Please wait.  This process may take a few minutes.",
     },
     0,
     5},
    {"template 10",
     [](ProgramState& s) { show_screen(s, ScreenNumber::ErrorInIndex, {cp437("DLIB7.VSL")}); },
     {
         "                            ERROR DETECTED IN INDEX                     0016",
         "",
         "       LIBGRAFT has found an error in the index for symbols.  Please",
         "",
         "       go back to your master copies of program and symbol disks and",
         "",
         "       reinstall.  Then restart the link process.  The index file is",
         "",
         "       named Index.vsl, and a library called DLIB7.VSL is linked into",
         "",
         "       the index erroneously.  If you continue to have problems, please",
         "",
         "       call Tarvenco at (800) 555-0199.",
         "",
         "",
         "",
         "                          Press any key to continue",
     },
     0,
     17},
    {"template 11 with drive B:",
     [](ProgramState& s) { show_screen(s, ScreenNumber::NotLibraryDisk, {cp437("B:")}); },
     {
         "                       INSERT AN OPTIONAL LIBRARY DISK                  0019",
         "",
         "       The disk in drive B: is not an Optional Library disk.  If it is a",
         "",
         "       ZEPH disk, simply continue with the LIBGRAFT operation and follow",
         "",
         "       the instructions on the following screens.",
         "",
         "",
         "       Press any key to continue.",
     },
     0,
     10},
};

}  // namespace

TEST(ShowScreen, DrawsEveryTemplateCellForCell) {
  for (const ScreenCase& c : screen_cases) {
    SCOPED_TRACE(c.name);
    TestProgram program;
    // Leave something on the screen and the cursor elsewhere: the screen must be cleared and
    // drawn from the top-left corner.
    program.display.blank_window(0x07);
    // The blanking used attribute 0x07, whereas expect_picture wants 0x0F in each cell. A redraw
    // that wiped this text but kept the old attributes would therefore still fail.
    set_cursor(*program.state, 40, 20);
    write_text(*program.state, cp437("left over"));
    c.draw(*program.state);
    expect_picture(program.display, c.rows);
    // The console's position and the display's are separate values; drawing has to leave both at
    // the same place.
    EXPECT_EQ(program.state->console.CursorColumn, c.cursor_column);
    EXPECT_EQ(program.state->console.CursorRow, c.cursor_row);
    EXPECT_EQ(program.display.screen.cursor_column, c.cursor_column);
    EXPECT_EQ(program.display.screen.cursor_row, c.cursor_row);
    // Drawing a screen is silent and reads no key, even for screens whose text asks for one.
    // Waiting is left to the caller.
    EXPECT_EQ(program.display.beeps, 0);
    EXPECT_EQ(program.display.key_waits, 0);
  }
}

// Counterpart of the table's BS case: without the BS bytes "the " stays and the argument simply
// follows it.
TEST(ShowScreen, DiskettePromptKeepsTheArticleWithoutBackSpaces) {
  TestProgram program;
  show_screen(
      *program.state, ScreenNumber::InsertAnotherDiskette,
      {cp437("next Optional Library"), cp437("B"), cp437(""), cp437(""), cp437(""), cp437("")});
  EXPECT_EQ(program.display.trimmed_row(3),
            "          Please insert the next Optional Library diskette in drive B.");
  // With empty arguments only the template's own CRs move on: four of them after row 5.
  EXPECT_EQ(program.state->console.CursorColumn, 0);
  EXPECT_EQ(program.state->console.CursorRow, 9);
}

// The blanks on both sides of the placeholder belong to the template, so an empty argument leaves
// two of them between "linking" and "into".
TEST(ShowScreen, EmptyArgumentPrintsNothing) {
  TestProgram program;
  show_screen(*program.state, ScreenNumber::LinkingLibraries, {cp437("")});
  EXPECT_EQ(program.display.trimmed_row(2),
            "       LIBGRAFT is linking  into the Vellora Studio index.");
}

// The carriage return goes to column 0 of the next row without indenting, so "the" starts at the
// left edge of row 5. Everything behind it moves down by one: the warning that normally stands on
// row 7 appears on row 8.
TEST(ShowScreen, ArgumentWithCarriageReturnMovesTheRestOfTheTemplateDown) {
  TestProgram program;
  show_screen(*program.state, ScreenNumber::CopyingFiles, {cp437("from\rthe")});
  EXPECT_EQ(program.display.trimmed_row(4), "       from");
  EXPECT_EQ(program.display.trimmed_row(5), "the Optional Library diskette.");
  EXPECT_EQ(program.display.trimmed_row(8), "                            DO NOT REMOVE DISKETTE");
}

// The empty screen is left out because it has no title.
TEST(ShowScreen, TitleRowsCarryTheirDisplayNumbers) {
  struct Case {
    ScreenNumber k;
    int column;
    const char* title;
    const char* number;
  } cases[] = {
      {ScreenNumber::Menu, 23, "LIBGRAFT INSTALLATION MENU  V1.0T", "0001"},
      {ScreenNumber::WindowsDirectory, 25, "WINDOWS DIRECTORY FOR LIBGRAFT", "0002"},
      {ScreenNumber::LibrariesDirectory, 25, "LIBGRAFT LIBRARIES DIRECTORY", "0004"},
      {ScreenNumber::ErrorDetected, 32, "ERROR DETECTED", "0005"},
      {ScreenNumber::LoadingFiles, 32, "LOADING FILES", "0006"},
      {ScreenNumber::InsertAnotherDiskette, 27, "INSERT ANOTHER DISKETTE", "0007"},
      {ScreenNumber::CopyingFiles, 32, "COPYING FILES", "0012"},
      {ScreenNumber::LinkingLibraries, 25, "LINKING LIBRARIES INTO INDEX", "0014"},
      {ScreenNumber::SearchingForLibraries, 28, "SEARCHING FOR LIBRARIES", "0015"},
      {ScreenNumber::ErrorInIndex, 28, "ERROR DETECTED IN INDEX", "0016"},
      {ScreenNumber::NotLibraryDisk, 23, "INSERT AN OPTIONAL LIBRARY DISK", "0019"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TestProgram program;
    // Six empty arguments suit each screen here: the diskette prompt uses all six, and the others
    // must accept more than they use.
    show_screen(*program.state, c.k,
                {cp437(""), cp437(""), cp437(""), cp437(""), cp437(""), cp437("")});
    // The untrimmed row is needed because the last check includes the four blanks behind the
    // number: columns 72 to 79 must read, for example, "0002" and four blanks.
    const std::string row = program.display.row(0);
    const std::string title = c.title;
    EXPECT_EQ(row.find_first_not_of(' '), static_cast<std::size_t>(c.column));
    EXPECT_EQ(row.substr(static_cast<std::size_t>(c.column), title.size()), title);
    EXPECT_EQ(row.substr(72), std::string(c.number) + "    ");
  }
}

// Trimmed rows hide trailing blanks, so the two behind "resides." can only be seen in the
// template's bytes.
TEST(ScreenTemplate, KeepsTheBlanksBehindResides) {
  const std::string text = host_chars(screen_template(ScreenNumber::WindowsDirectory));
  EXPECT_NE(text.find("\r       resides.  \r"), std::string::npos);
}

TEST(ScreenTemplate, EveryPlaceholderIsFollowedByTemplateText) {
  // Runs over every screen number from 0, the empty screen included, so a template added below
  // ScreenCount is checked without touching this test.
  for (int k = 0; k < ScreenCount; ++k) {
    SCOPED_TRACE(k);
    const Byte* text = screen_template(static_cast<ScreenNumber>(k));
    for (std::size_t i = 0; text[i] != 0; ++i)
      if (text[i] == Placeholder) {
        // Reading one byte ahead stays inside the text: the byte at i is not the terminating zero,
        // so there is at least one more. Only a placeholder at the very end of a template fails.
        EXPECT_NE(text[i + 1], 0);
      }
  }
}

namespace {

// 46 characters long, a length the cursor and blank counts further down rely on.
constexpr const char* QUESTION = "Are you sure you want to abort (press Y or N)?";

// get_key on a fresh program with the keys queued; what it gave and what it left behind.
struct KeyCase {
  const char* name;
  std::vector<KeyCode> keys;
  // Nonzero makes 'a' and 'A' ask for confirmation; with 0 they are returned like other keys.
  std::uint16_t confirm_abort;
  // A declined abort gives 0 rather than the key typed, so a caller can tell it from a confirmed
  // one, which gives the 'A' itself.
  KeyCode expected;
  bool question_shown;  // the question was asked (one beep)
  const char* row_24;   // row 24 afterwards, trailing blanks removed
  // Shows that get_key reads no further than it has to: with 'A', 'Y', 'q' the answer ends the
  // reading and 'q' stays queued.
  int keys_left;
};

}  // namespace

// In the first case 'a' raises the question, 'x' is read and dropped, and 'n' declines, giving 0
// and a blank row 24. A second 'A' typed at the question is dropped like other wrong answers and
// does not ask again, hence the single beep in the case with extended keys.
TEST(GetKey, AbortConfirmation) {
  const KeyCase cases[] = {
      {"a, x, n: declined", {'a', 'x', 'n'}, 1, 0, true, "", 0},
      {"A, y: confirmed, the question stays", {'A', 'y'}, 1, 0x41, true, QUESTION, 0},
      {"A, Y leaves later keys alone", {'A', 'Y', 'q'}, 1, 0x41, true, QUESTION, 1},
      {"extended keys and other letters ignored",
       {'a', 0x4B00, 0x3B00, 'A', 0x0D, 'N'},
       1,
       0,
       true,
       "",
       0},
      {"b comes back as typed", {'b'}, 1, 0x62, false, "", 0},
      {"F1 comes back as typed", {0x3B00}, 1, 0x3B00, false, "", 0},
      {"a without confirmation", {'a', 'y'}, 0, 0x61, false, "", 1},
      {"A without confirmation", {'A'}, 0, 0x41, false, "", 0},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgram program;
    for (KeyCode key : c.keys) program.display.press(key);
    EXPECT_EQ(get_key(*program.state, c.confirm_abort), c.expected);
    // Counts one beep per question, not per answer, so dropped answers stay silent.
    EXPECT_EQ(program.display.beeps, c.question_shown ? 1 : 0);
    EXPECT_EQ(program.display.trimmed_row(24), c.row_24);
    EXPECT_EQ(static_cast<int>(program.display.keys.size()), c.keys_left);
  }
}

// The first wait is reported as an ordinary key, and each later one as the abort question. A
// dropped answer causes another wait: 'a', 'x', 'n' gives one Key and two AbortQuestion entries.
TEST(GetKey, EveryWaitTellsTheDisplayWhetherTheAbortQuestionIsUp) {
  const struct {
    const char* name;
    std::vector<KeyCode> keys;
    bool confirm_abort;
    std::vector<Awaited> told;
  } cases[] = {
      {"a, x, n: two answers awaited",
       {'a', 'x', 'n'},
       true,
       {Awaited::Key, Awaited::AbortQuestion, Awaited::AbortQuestion}},
      {"A, y: one answer awaited", {'A', 'y'}, true, {Awaited::Key, Awaited::AbortQuestion}},
      {"b asks nothing", {'b'}, true, {Awaited::Key}},
      {"a without confirmation asks nothing", {'a'}, false, {Awaited::Key}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir floppy;
    FailingFiles files;
    TellingDisplay display;
    DosDrives drives(files, drive_map({{'A', floppy.path}}), floppy.path);
    ProgramState state(display, drives);
    for (KeyCode key : c.keys) display.press(key);
    get_key(state, c.confirm_abort);
    EXPECT_EQ(display.told, c.told);
    // Ties each report to a real wait, so neither a wait without a report nor a report without a
    // wait goes unnoticed.
    EXPECT_EQ(display.key_waits, static_cast<int>(c.told.size()));
    EXPECT_TRUE(display.keys.empty());
  }
}

// Only 'A' is queued, so the first wait takes it and the second, at the question, finds nothing.
// No screen was drawn before, which is why the message speaks of a screen without a title.
TEST(GetKey, AScriptSpentAtTheQuestionNamesIt) {
  TestProgram program;
  program.display.press('A');
  try {
    get_key(*program.state, true);
    // Reached only if get_key returns; without it the test would pass when nothing is thrown.
    ADD_FAILURE() << "the question was answered without a key";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.message,
              "libgraft: the key script ran out at key wait 2: a screen without a title waited for "
              "the answer to \"Are you sure you want to abort (press Y or N)?\"");
  }
}

TEST(GetKey, QuestionStartsWithTheBeepAtColumnZero) {
  TestProgram program;
  program.display.type("ay");
  get_key(*program.state, 1);
  // Compares the untrimmed row: the question from column 0, then 34 blanks. If the beep took up a
  // cell, the text would be shifted and the cursor would end at 47 instead of 46.
  EXPECT_EQ(program.display.row(24), std::string(QUESTION) + std::string(80 - 46, ' '));
  EXPECT_EQ(program.state->console.CursorColumn, 46);
  EXPECT_EQ(program.state->console.CursorRow, 24);
}

TEST(GetKey, DeclineBlanksFiftyTwoColumnsOfRowTwentyFour) {
  TestProgram program;
  // Text beyond the question's blanks must stay.
  set_cursor(*program.state, 0, 24);
  // 58 digits fill columns 0 to 57, so six of them lie beyond the 52 columns that are to be
  // blanked.
  write_text(*program.state, cp437("0123456789012345678901234567890123456789012345678901234567"));
  program.display.type("An");
  EXPECT_EQ(get_key(*program.state, 1), 0);
  // The question covers columns 0 to 45 and the blanks after 'n' go on to column 51. The digits
  // from column 52, "234567", must survive, and the cursor stays where the blanks ended.
  EXPECT_EQ(program.display.trimmed_row(24), std::string(52, ' ') + "234567");
  EXPECT_EQ(program.state->console.CursorColumn, 52);
  EXPECT_EQ(program.state->console.CursorRow, 24);
}
