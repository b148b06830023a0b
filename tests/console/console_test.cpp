/*
 * Checks the basic screen and keyboard calls: placing the cursor, writing text and cells,
 * clearing, hiding the cursor and reading keys. They run on a display held in memory, and the
 * cursor is compared in two places, the position recorded in the program state and the display's
 * own. Attributes and cursor shape depend on the equipment word, so a test that changes it calls
 * hide_cursor before it writes, which brings the monochrome flag in the state up to date.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

// The column is settled before the row: a column above 79 becomes 0 and adds one row, and row 25
// becomes 0. So 80, 24 goes through 0, 25 to 0, 0, and column 200 still moves down one row only.
TEST(SetCursor, WrapsColumnsAndRows) {
  struct Case {
    const char* name;
    std::int16_t column, row, expected_column, expected_row;
  } cases[] = {
      {"column 80 goes to the next row", 80, 3, 0, 4},
      {"the last row wraps to the top", 80, 24, 0, 0},
      {"row 25 goes to the top", 5, 25, 5, 0},
      {"any column above 79 becomes 0", 200, 2, 0, 3},
      {"negative values pass through", -1, -3, -1, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgram program;
    set_cursor(*program.state, c.column, c.row);
    EXPECT_EQ(program.state->console.CursorColumn, c.expected_column);
    EXPECT_EQ(program.state->console.CursorRow, c.expected_row);
    EXPECT_EQ(program.display.screen.cursor_column, c.expected_column);
    EXPECT_EQ(program.display.screen.cursor_row, c.expected_row);
  }
}

namespace {

// What write_text leaves: the row it drew on, the recorded position, the beeps and how far into
// the text it stopped.
struct TextCase {
  const char* name;
  std::string text;  // written from column 3 of row 5, on a row that holds "abcdefghij" from 0
  std::vector<std::string> rows;  // rows 5 and on, trailing blanks removed
  std::int16_t column, row;
  int beeps;
  // Just behind the placeholder when one stopped the call, otherwise the length of the text.
  std::size_t stopped_at;  // offset of the returned pointer into the text
};

}  // namespace

// Bytes 0xFD to 0xFF end the call, while 0xFC is still drawn. A carriage return goes to column 0
// of the next row by itself, and a line feed is only a glyph. A backspace moves the cursor and
// leaves the cell alone: from column 3, X, Y, backspace, Z puts Y in column 4, then Z over it, and
// ends in column 5.
TEST(WriteText, ControlBytesAndPlaceholders) {
  const TextCase cases[] = {
      {"plain text", "XYZ", {"abcXYZghij"}, 6, 5, 0, 3},
      {"CR from the middle of a row", "XY\rZ", {"abcXYfghij", "Z"}, 1, 6, 0, 4},
      {"CR at the end", "X\r", {"abcXefghij", ""}, 0, 6, 0, 2},
      {"BS then a character replaces the one before", "XY\bZ", {"abcXZfghij"}, 5, 5, 0, 4},
      {"BS does not erase", "XY\b", {"abcXYfghij"}, 4, 5, 0, 3},
      {"BS from column 3 goes over the row's text", "\b\b\bQ", {"Qbcdefghij"}, 1, 5, 0, 4},
      {"BEL beeps in place", "X\aY", {"abcXYfghij"}, 5, 5, 1, 3},
      {"placeholder in the middle", "XY\xFEZW", {"abcXYfghij"}, 5, 5, 0, 3},
      {"placeholder at the end", "XY\xFE", {"abcXYfghij"}, 5, 5, 0, 3},
      {"0xFD stops too", "X\xFDY", {"abcXefghij"}, 4, 5, 0, 2},
      {"0xFF stops too", "X\xFFY", {"abcXefghij"}, 4, 5, 0, 2},
      {"0xFC is a glyph",
       "X\xFC",
       {"abcX\xFC"
        "fghij"},
       5,
       5,
       0,
       2},
      {"control codes are glyphs", "\x0A\x11\x01", {"abc\x0A\x11\x01ghij"}, 6, 5, 0, 3},
      {"placeholder first", "\xFEXY", {"abcdefghij"}, 3, 5, 0, 1},
      {"empty text", "", {"abcdefghij"}, 3, 5, 0, 0},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgram program;
    ProgramState& state = *program.state;
    set_cursor(state, 0, 5);
    // Known letters on the row make it visible which cells the case leaves untouched.
    write_text(state, cp437("abcdefghij"));
    set_cursor(state, 3, 5);
    const Byte* text = cp437(c.text.c_str());
    const Byte* stopped = write_text(state, text);
    EXPECT_EQ(stopped - text, static_cast<std::ptrdiff_t>(c.stopped_at));
    // Compares only the rows the case names; an empty string there demands a blank row.
    for (std::size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(program.display.trimmed_row(5 + static_cast<int>(i)), c.rows[i]) << "row " << 5 + i;
    EXPECT_EQ(state.console.CursorColumn, c.column);
    EXPECT_EQ(state.console.CursorRow, c.row);
    EXPECT_EQ(program.display.screen.cursor_column, c.column);
    EXPECT_EQ(program.display.screen.cursor_row, c.row);
    EXPECT_EQ(program.display.beeps, c.beeps);
  }
}

TEST(WriteText, ContinuesBehindAPlaceholder) {
  TestProgram program;
  ProgramState& state = *program.state;
  // The literal is split because c and d are hexadecimal digits and would be read as part of the
  // \xFE escape.
  const Byte* text = cp437(
      "ab\xFE"
      "cd");
  // The returned pointer lies behind the placeholder, so a caller can write its own text into the
  // gap and then pass the pointer back. Each call goes on at the recorded cursor, so the six
  // characters fill columns 0 to 5.
  const Byte* rest = write_text(state, text);
  write_text(state, cp437("XY"));
  write_text(state, rest);
  EXPECT_EQ(program.display.trimmed_row(0), "abXYcd");
  EXPECT_EQ(state.console.CursorColumn, 6);
}

// Each carriage return adds one to the recorded row, 24 to 25 to 26, whereas set_cursor would turn
// row 25 into row 0.
TEST(WriteText, CarriageReturnsDoNotStopAtTheBottomRow) {
  TestProgram program;
  ProgramState& state = *program.state;
  set_cursor(state, 10, 24);
  write_text(state, cp437("\r\rX"));
  // No scrolling and no wrap: the record goes below the screen and the character is not shown.
  EXPECT_EQ(state.console.CursorRow, 26);
  EXPECT_EQ(state.console.CursorColumn, 1);
  // Row 0 is checked too, where a character that wrapped to the top would appear.
  for (int r = 0; r < ScreenRows; ++r) EXPECT_EQ(program.display.trimmed_row(r), "");
}

// Colour displays take the attribute as it is. On monochrome the background, the high four bits,
// decides: 0x1E has one and becomes 0x70, while 0x02 has none and becomes 0x0F.
TEST(WriteText, CharactersUseTheEffectiveAttribute) {
  struct Case {
    const char* name;
    std::uint16_t equipment;
    Byte text_attribute;
    Byte expected;
  } cases[] = {
      {"colour, bright white", ColourEquipmentWord, 0x0F, 0x0F},
      {"monochrome, bright white", MonochromeEquipmentWord, 0x0F, 0x0F},
      {"colour, a background", ColourEquipmentWord, 0x1E, 0x1E},
      {"monochrome, a background becomes reverse video", MonochromeEquipmentWord, 0x1E, 0x70},
      {"monochrome, a foreground colour becomes bright white", MonochromeEquipmentWord, 0x02, 0x0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgram program;
    program.display.equipment = c.equipment;
    // Has to follow the change of the equipment word and precede the writing, or the attribute
    // would be chosen for the wrong kind of display.
    hide_cursor(*program.state);
    program.state->console.TextAttribute = c.text_attribute;
    write_text(*program.state, cp437("Q"));
    set_cursor(*program.state, 5, 0);
    put_cell(*program.state, 0x0151);  // the low byte only
    EXPECT_EQ(program.display.screen.attribute[0][0], c.expected);
    EXPECT_EQ(program.display.cell(5, 0), 0x51);
    // The attribute is still the effective one; the 0x01 in the high byte of the value must not
    // get into it.
    EXPECT_EQ(program.display.screen.attribute[0][5], c.expected);
  }
}

TEST(PutCell, LeavesTheCursorWhereItIs) {
  TestProgram program;
  set_cursor(*program.state, 7, 9);
  put_cell(*program.state, 'Z');
  EXPECT_EQ(program.display.cell(7, 9), 'Z');
  EXPECT_EQ(program.display.screen.cursor_column, 7);
  EXPECT_EQ(program.state->console.CursorColumn, 7);
  // Written without moving the cursor in between: it must replace the Z and leave column 8 blank.
  put_cell(*program.state, 'Y');
  EXPECT_EQ(program.display.cell(7, 9), 'Y');
  EXPECT_EQ(program.display.cell(8, 9), ' ');
}

// Clearing does not use TextAttribute: it is 0x70 here, yet each cell ends up as 0x0F.
TEST(ClearScreen, BlanksWithBrightWhiteAndKeepsTheCursor) {
  TestProgram program;
  program.display.equipment = MonochromeEquipmentWord;
  hide_cursor(*program.state);
  program.state->console.TextAttribute = 0x70;
  set_cursor(*program.state, 12, 13);
  write_text(*program.state, cp437("text"));
  clear_screen(*program.state);
  for (int r = 0; r < ScreenRows; ++r) {
    EXPECT_EQ(program.display.trimmed_row(r), "");
    for (int column = 0; column < ScreenColumns; ++column)
      ASSERT_EQ(program.display.screen
                    .attribute[static_cast<std::size_t>(r)][static_cast<std::size_t>(column)],
                0x0F);
  }
  // Column 12 plus the four characters of the text; clearing must not send the cursor home.
  EXPECT_EQ(program.display.screen.cursor_column, 16);
  EXPECT_EQ(program.display.screen.cursor_row, 13);
  EXPECT_EQ(program.state->console.CursorColumn, 16);
}

// 0x0161 has the low byte of a small a and stays as it is, so the whole code has to be compared.
// 0x0060 and 0x007B lie directly outside the range a to z.
TEST(UpcaseKey, OnlyLowerCaseLettersChange) {
  struct Case {
    KeyCode key, expected;
  } cases[] = {{0x007A, 0x005A}, {0x0061, 0x0041}, {0x0060, 0x0060},
               {0x007B, 0x007B}, {0x0041, 0x0041}, {0x4B00, 0x4B00},
               {0x0161, 0x0161}, {0x00E1, 0x00E1}, {0x0000, 0x0000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(upcase_key(c.key), c.expected);
  }
}

TEST(HideCursor, SavesTheShapeOnceAndRestoresIt) {
  struct Case {
    const char* name;
    // Monochrome needs bits 4 and 5 both set, so 0x0010 alone is treated as colour.
    std::uint16_t equipment;
    std::uint16_t shape_at_start;
    // On colour this is the shape found at the start; on monochrome it is 0x0C0D even when 0x0607
    // was in place.
    std::uint16_t restored;
    std::uint8_t monochrome;
  } cases[] = {
      {"colour", ColourEquipmentWord, 0x0607, 0x0607, 0},
      {"colour, a block cursor", ColourEquipmentWord, 0x000D, 0x000D, 0},
      {"monochrome keeps its underline whatever the shape", MonochromeEquipmentWord, 0x0607, 0x0C0D,
       1},
      {"only bit 4 set is not monochrome", 0x0010, 0x0607, 0x0607, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgram program;
    program.display.equipment = c.equipment;
    program.display.screen.cursor_shape = c.shape_at_start;
    hide_cursor(*program.state);
    // Bit 5 of the start line, the 0x20 in the high byte, switches the cursor off.
    EXPECT_EQ(program.display.screen.cursor_shape, 0x2001);
    EXPECT_FALSE(program.display.screen.cursor_visible());
    // The second call finds the hidden shape in place and must not save it.
    hide_cursor(*program.state);
    EXPECT_EQ(program.display.screen.cursor_shape, 0x2001);
    // Had the second call saved 0x2001, restoring would leave the cursor invisible.
    EXPECT_EQ(program.state->console.SavedCursorShape, c.restored);
    EXPECT_EQ(program.state->console.MonochromeDisplay, c.monochrome);
    restore_cursor(*program.state);
    EXPECT_EQ(program.display.screen.cursor_shape, c.restored);
    EXPECT_TRUE(program.display.screen.cursor_visible());
  }
}

namespace {

// A display that says whether each key read asked for typed-ahead keys to be dropped.
struct KeyRecordingDisplay : MemoryDisplay {
  std::vector<bool> discards;
  KeyCode wait_key(bool discard_typed_ahead) override {
    discards.push_back(discard_typed_ahead);
    // The base class still supplies the key, so recording the flag does not change what is read.
    return MemoryDisplay::wait_key(discard_typed_ahead);
  }
};

}  // namespace

TEST(ReadKey, DropsTypedAheadKeysAndGivesCodesAsTheKeyboardDoes) {
  FailingFiles files;
  KeyRecordingDisplay display;
  DosDrives drives(files, DriveMap{}, "/");
  ProgramState state(display, drives);
  const KeyCode keys[] = {0x0061, 0x3B00, 0x4B00, 0x000D};
  // All keys are queued before the first read, and this display hands them out although dropping
  // is asked for. The recorded flags are therefore what proves the request.
  for (KeyCode key : keys) display.press(key);
  for (KeyCode key : keys) EXPECT_EQ(read_key(state), key);
  EXPECT_EQ(display.discards, std::vector<bool>(4, true));
}
