/*
 * Runs the path prompt against a test display with a queue of prepared keys, then compares the
 * bytes left in the field, row 19 and the cursor with expected values. The proposal put in the
 * field beforehand also acts as a template: characters that were erased can be recalled from it,
 * and typing changes it. Most key sequences stand in one table and run through a fixture that
 * hides the cursor, calls the prompt and keeps the result. The other tests look at the input box
 * alone, the cursor during and after editing, and what the display is told at each wait.
 */
#include "console/path_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "screen/screens_log.h"
#include "telling_display.h"
#include "test_support.h"

namespace {

// Ordinary keys hold their character code in the low byte. Keys such as Left, Home or F1 have a
// zero low byte and their code in the high byte, so both halves are needed to tell them apart.
constexpr KeyCode Return = 0x000D;
constexpr KeyCode Backspace = 0x0008;
constexpr KeyCode Tab = 0x0009;
constexpr KeyCode ShiftTab = 0x0F00;
constexpr KeyCode Left = 0x4B00;
constexpr KeyCode Right = 0x4D00;
constexpr KeyCode Home = 0x4700;
constexpr KeyCode End = 0x4F00;
constexpr KeyCode Escape = 0x001B;
constexpr KeyCode Up = 0x4800;
constexpr KeyCode Down = 0x5000;
constexpr KeyCode Insert = 0x5200;
constexpr KeyCode Delete = 0x5300;
constexpr KeyCode F1 = 0x3B00;
// A key left in the queue behind Return: the field must not take it.
constexpr KeyCode Sentinel = 'Q';

// Row 19 as it must look with `shown` in the field: the frame at columns 10 and 63, the text
// from column 11 (a 53rd character covers the right-hand frame), blanks elsewhere.
std::string field_row(const std::string& shown) {
  // Ten blanks, the left frame, 52 blanks and the right frame make 64 characters, so the frames
  // land at columns 10 and 63.
  std::string row = times(' ', 10) + "\xBA" + times(' ', 52) + "\xBA";
  // Replaces exactly as many cells as the text has. With 10 characters, columns 11 to 20 change
  // and the frame stays; with 53, columns 11 to 63 change and the right frame is gone.
  row.replace(11, shown.size(), shown);
  // The display's rows are compared at full width, so the blanks up to column 79 count as well.
  row.resize(80, ' ');
  return row;
}

// Keys as the user types them: each character of the text, one key each.
std::vector<KeyCode> typed(const std::string& text) {
  std::vector<KeyCode> keys;
  // The cast goes through unsigned char because a plain char may be signed; a byte above 0x7F
  // would otherwise be sign-extended and become a different key code.
  for (char c : text) keys.push_back(static_cast<unsigned char>(c));
  return keys;
}

// Lets a case chain named keys and typed text in one expression. The first operand is taken by
// value, so the append works on a copy and leaves the caller's list alone.
std::vector<KeyCode> operator+(std::vector<KeyCode> first, const std::vector<KeyCode>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// 52 and 53 distinct characters, so that a character recalled at the wrong place shows.
const std::string Path52 = "C:\\ABCDEFGHIJKLMNOPQRSTUVWXYZ\\abcdefghijklmnopqrstuv";
// Built from Path52, which must be defined above it: objects in one source file are initialised in
// the order of their definitions.
const std::string Path53 = Path52 + "w";

// Runs the prompt on screen 2 with the proposal and the keys (a sentinel behind them).
struct FieldRun {
  TestProgram program;
  // Starts as zeros, so the byte behind a shorter proposal ends the text. The copy in the
  // constructor does no bounds check, which means a proposal must leave room for that zero.
  std::array<Byte, FieldBytes> field{};

  FieldRun(const std::string& proposed, const std::vector<KeyCode>& keys) {
    std::copy(proposed.begin(), proposed.end(), field.begin());
    for (KeyCode key : keys) program.display.press(key);
    program.display.press(Sentinel);
    // Hidden before the prompt, so that the prompt itself has to bring the cursor back for
    // editing.
    hide_cursor(*program.state);
    prompt_path(*program.state, ScreenNumber::WindowsDirectory, field.data());
  }
  // Reads the field the prompt edited in place, up to its terminating zero, as a host string.
  std::string text() const { return host_chars(field.data()); }
};

}  // namespace

// Each expected column is 11 plus the length of the text: "C:\WINDOWS" has 10 characters and ends
// at 21, and two Backspaces give 19. For typing in the middle, three Backspaces leave "C:\WIND", X
// makes it "C:\WINDX", and End recalls "WS" from the template for "C:\WINDXWS". Recalling starts
// at the current position, so after Home and "D:" the End key supplies only "\WINDOWS".
TEST(PathField, KeysEditTheFieldAsTheTableSays) {
  struct Case {
    const char* name;
    std::string proposed;
    std::vector<KeyCode> keys;  // Return is the last
    std::string expected_text;
    // Differs from expected_text where a 53rd character was erased: the text is then Path52, but
    // the row shows a blank at column 63, since the frame is not redrawn there.
    std::string expected_shown;  // what the field row shows from column 11
    int expected_column;
  } cases[] = {
      {"Return at once", "C:\\WINDOWS", {Return}, "C:\\WINDOWS", "C:\\WINDOWS", 21},
      {"two Backspaces leave two blanks",
       "C:\\WINDOWS",
       {Backspace, Backspace, Return},
       "C:\\WINDO",
       "C:\\WINDO",
       19},
      {"Left and Shift-Tab back up like Backspace",
       "C:\\WINDOWS",
       {Left, ShiftTab, Return},
       "C:\\WINDO",
       "C:\\WINDO",
       19},
      {"a space recalls, never enters a blank",
       "C:\\WINDOWS",
       {Home, ' ', ' ', Backspace, Backspace, Backspace, ' ', ' ', ' ', Return},
       "C:\\",
       "C:\\",
       14},
      {"Right recalls one character",
       "C:\\WINDOWS",
       {Backspace, Backspace, Right, Return},
       "C:\\WINDOW",
       "C:\\WINDOW",
       20},
      {"End recalls the rest",
       "C:\\WINDOWS",
       {Backspace, Backspace, End, Return},
       "C:\\WINDOWS",
       "C:\\WINDOWS",
       21},
      {"Home empties the field", "C:\\WINDOWS", {Home, Return}, "", "", 11},
      {"typed characters replace the template's", "C:\\WINDOWS",
       std::vector<KeyCode>{Home} + typed("D:") + std::vector<KeyCode>{End, Return}, "D:\\WINDOWS",
       "D:\\WINDOWS", 21},
      {"three Tabs after Home recall three characters",
       "C:\\WINDOWS",
       {Home, Tab, Tab, Tab, Return},
       "C:\\",
       "C:\\",
       14},
      {"space at the end column does nothing",
       "C:\\WINDOWS",
       {' ', Right, Tab, Return},
       "C:\\WINDOWS",
       "C:\\WINDOWS",
       21},
      {"typing at the end moves the end column; Home then End recalls it", "C:\\WINDOWS",
       typed("X") + std::vector<KeyCode>{Home, End, Return}, "C:\\WINDOWSX", "C:\\WINDOWSX", 22},
      {"typing in the middle also changes the template", "C:\\WINDOWS",
       std::vector<KeyCode>{Backspace, Backspace, Backspace} + typed("X") +
           std::vector<KeyCode>{End, Return},
       "C:\\WINDXWS", "C:\\WINDXWS", 21},
      {"a Backspace at column 11 does nothing",
       "C:\\WINDOWS",
       {Home, Backspace, Left, Return},
       "",
       "",
       11},
      {"letters are stored as typed; a and A ask nothing", "C:\\WINDOWS",
       std::vector<KeyCode>{Home} + typed("aA:\\art") + std::vector<KeyCode>{Return}, "aA:\\art",
       "aA:\\art", 18},
      {"0x21 and 0x7A are the first and last characters taken", "",
       typed("!z{|}~") + std::vector<KeyCode>{0x80, 0xE1, 0xFF, 0x20, Return}, "!z", "!z", 13},
      {"control codes and other extended keys are ignored",
       "C:\\WINDOWS",
       {Escape, Up, Down, Insert, Delete, F1, 0x0001, 0x001A, 0x000A, 0x4100, Return},
       "C:\\WINDOWS",
       "C:\\WINDOWS",
       21},
      {"an empty proposal leaves nothing to recall", "", {End, Right, Tab, Return}, "", "", 11},
      {"at 52 characters typing is ignored", "",
       typed(Path52 + "xy") + std::vector<KeyCode>{Return}, Path52, Path52, 63},
      {"at 52 characters Backspace still works", Path52,
       typed("x") + std::vector<KeyCode>{Backspace, Return}, Path52.substr(0, 51),
       Path52.substr(0, 51), 62},
      {"53 characters cover the frame; typing is ignored", Path53,
       typed("x") + std::vector<KeyCode>{Return}, Path53, Path53, 64},
      {"53 characters: Backspace blanks column 63",
       Path53,
       {Backspace, Return},
       Path52,
       Path52 + " ",
       63},
      {"53 characters: typing at column 63 is ignored after a Backspace", Path53,
       std::vector<KeyCode>{Backspace} + typed("x") + std::vector<KeyCode>{Return}, Path52,
       Path52 + " ", 63},
      {"53 characters: End recalls up to column 64",
       Path53,
       {Backspace, Backspace, Backspace, End, Return},
       Path53,
       Path53,
       64},
      {"53 characters: Home then Right and End recall them all",
       Path53,
       {Home, Right, End, Return},
       Path53,
       Path53,
       64},
  };
  // A fresh program and field for each case, so no edited template or leftover key reaches the
  // next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldRun run(c.proposed, c.keys);
    EXPECT_EQ(run.text(), c.expected_text);
    EXPECT_EQ(run.program.display.row(19), field_row(c.expected_shown));
    // The console keeps a cursor position of its own beside the display's, and both must agree
    // with the expected column.
    EXPECT_EQ(run.program.state->console.CursorColumn, c.expected_column);
    EXPECT_EQ(run.program.state->console.CursorRow, 19);
    EXPECT_EQ(run.program.display.screen.cursor_column, c.expected_column);
    // The field accepts 'a' and 'A' as plain letters. Had they been read with the abort
    // confirmation on, its question would stand on row 24.
    EXPECT_EQ(run.program.display.trimmed_row(24), "") << "no abort question";
    // One wait per key, ignored keys included. An extra wait would mean that the prompt went on
    // reading after Return.
    EXPECT_EQ(run.program.display.key_waits, static_cast<int>(c.keys.size()));
    // An assertion, because front() on an empty queue is undefined; when it fails, the remaining
    // cases are skipped.
    ASSERT_EQ(run.program.display.keys.size(), 1u);
    EXPECT_EQ(run.program.display.keys.front(), Sentinel);
  }
}

TEST(PathField, BoxRowsAndNothingElse) {
  TestProgram program;
  // The marks make untouched cells visible: a cell the box does not write must still hold '~'.
  fill_screen(program.display);
  draw_input_box(*program.state);

  const std::string marks(80, '~');
  std::vector<std::string> expected(ScreenRows, marks);
  auto put = [&](std::size_t row, const std::string& text) {
    // Overwrites only the columns the text covers. The frame rows are 64 characters long, so
    // columns 0 to 63 change, the leading blanks included, and columns 64 to 79 must keep their
    // marks.
    expected[row].replace(0, text.size(), text);
  };
  put(18, times(' ', 10) + "\xC9" + times(0xCD, 52) + "\xBB");
  put(19, times(' ', 10) + "\xBA" + times(' ', 52) + "\xBA");
  put(20, times(' ', 10) + "\xC8" + times(0xCD, 52) + "\xBC");
  put(21, times(' ', 23) + "Press Return \x11\xC4\xD9 to continue");
  for (int row = 0; row < ScreenRows; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(program.display.row(row), expected[static_cast<std::size_t>(row)]);
  }
  // Drawing the box leaves the cursor on the first cell inside the frame, where the field's text
  // begins.
  EXPECT_EQ(program.state->console.CursorColumn, 11);
  EXPECT_EQ(program.state->console.CursorRow, 19);
  EXPECT_EQ(program.display.screen.cursor_column, 11);
  EXPECT_EQ(program.display.screen.cursor_row, 19);
}

TEST(PathField, PromptShowsTheScreenAndTheCursorOnlyWhileEditing) {
  TempDir temp;
  // Declared before the program, whose display keeps a pointer to it, so that the log is destroyed
  // after the program.
  ScreensLog log;
  ASSERT_TRUE(log.open(temp / "screens.txt"));
  TestProgram program;
  program.display.log = &log;
  program.display.press(Backspace);
  program.display.press(Return);
  hide_cursor(*program.state);
  std::array<Byte, FieldBytes> field{};
  const std::string proposed = "C:\\WINDOWS";
  std::copy(proposed.begin(), proposed.end(), field.begin());

  prompt_path(*program.state, ScreenNumber::WindowsDirectory, field.data());

  const std::string pictures = read_file(temp / "screens.txt");
  // The log numbers its waits from 1. The first picture shows the cursor behind the 10 proposed
  // characters, at 21, and the second shows it after the Backspace, at 20.
  EXPECT_NE(pictures.find("--- wait 1: cursor 21,19 visible\n"), std::string::npos) << pictures;
  EXPECT_NE(pictures.find("--- wait 2: cursor 20,19 visible\n"), std::string::npos) << pictures;
  EXPECT_FALSE(program.display.screen.cursor_visible()) << "hidden again after Return";
  // The title starts at column 25 and has 30 characters; 17 blanks then bring the number to column
  // 72.
  EXPECT_EQ(
      program.display.trimmed_row(0),
      std::string(25, ' ') + "WINDOWS DIRECTORY FOR LIBGRAFT" + std::string(17, ' ') + "0002");
  EXPECT_EQ(program.display.trimmed_row(8),
            std::string(7, ' ') + "When finished, please press Return \x11\xC4\xD9.");
  EXPECT_EQ(program.display.row(19), field_row("C:\\WINDOW"));
}

TEST(PathField, WhileEditingTheCursorHasTheShapeFoundAtStartUp) {
  TestProgram program;
  // An unusual shape is set before hiding, so that a fixed default put back by the prompt would
  // not match it.
  program.display.screen.cursor_shape = 0x0B0C;
  hide_cursor(*program.state);
  ASSERT_FALSE(program.display.screen.cursor_visible());
  program.display.press(Backspace);  // then the keys run out while the field waits
  std::array<Byte, FieldBytes> field{};
  field[0] = 'C';

  // Running out of keys throws from the second wait, which leaves the prompt in the middle of
  // editing. The shape can thus be checked before a Return would hide the cursor again.
  EXPECT_THROW(prompt_path(*program.state, ScreenNumber::LibrariesDirectory, field.data()),
               ProgramEnd);
  EXPECT_EQ(program.display.screen.cursor_shape, 0x0B0C);
  EXPECT_EQ(program.display.key_waits, 2);
}

// The text of the field as row 19 shows it: the interior of the frame, trailing blanks removed.
std::string shown_in_field(const std::string& row) {
  std::string interior = row.substr(FieldFirstColumn, FieldLimitColumn - FieldFirstColumn);
  // For an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string
  // is erased and an empty field yields "".
  interior.erase(interior.find_last_not_of(' ') + 1);
  return interior;
}

// The told text is the field's state before the awaited key acts, so each case has as many texts
// as keys. With "A:" the first text is the proposal itself, and Return adds none after it.
TEST(PathField, EveryWaitTellsTheDisplayTheTextTheFieldShows) {
  const struct {
    const char* name;
    std::string proposed;
    std::vector<KeyCode> keys;  // Return last
    std::vector<std::string> told;
  } cases[] = {
      {"Return at once", "C:\\WINDOWS", {Return}, {"C:\\WINDOWS"}},
      {"erased, typed, cleared and typed again",
       "C:\\WINDOWS",
       {Backspace, Left, 'X', Home, 'D', ':', Return},
       {"C:\\WINDOWS", "C:\\WINDOW", "C:\\WINDO", "C:\\WINDOX", "", "D", "D:"}},
      {"recalled from the template",
       "C:\\WIN",
       {Home, Right, Right, End, Return},
       {"C:\\WIN", "", "C", "C:", "C:\\WIN"}},
      {"keys the field does not take", "A:", {Escape, F1, Up, Return}, {"A:", "A:", "A:", "A:"}},
      {"an empty proposal", "", {'Z', Return}, {"", "Z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir floppy;
    FailingFiles files;
    TellingDisplay display;
    DosDrives drives(files, drive_map({{'A', floppy.path}}), floppy.path);
    // The state refers to the display and drives, so these are declared first and outlive it.
    ProgramState state(display, drives);
    for (KeyCode key : c.keys) display.press(key);
    std::array<Byte, FieldBytes> field{};
    std::copy(c.proposed.begin(), c.proposed.end(), field.begin());
    hide_cursor(state);
    prompt_path(state, ScreenNumber::WindowsDirectory, field.data());

    EXPECT_EQ(display.path_texts, c.told);
    EXPECT_EQ(display.told, std::vector<Awaited>(c.keys.size(), Awaited::PathField));
    // Must hold before the loop, which indexes field_rows by the positions in told.
    ASSERT_EQ(display.field_rows.size(), c.told.size());
    for (std::size_t i = 0; i < c.told.size(); ++i)
      EXPECT_EQ(shown_in_field(display.field_rows[i]), c.told[i]) << "wait " << i + 1;
  }
}
