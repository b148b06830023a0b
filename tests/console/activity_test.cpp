/*
 * Checks the drive pictures drawn on rows 10 to 15, the indicator cells lit in them and the
 * sorting of paths by their first byte. The expected screen is built here from single glyphs: the
 * rows of one or two drives are joined into a picture row, which is laid over a screen full of
 * marks. Screen tests fill the display with marks, draw a picture and compare every row, so that a
 * stray cell shows wherever it lands. The last test uses a display that records rows whenever it
 * is told to show its output.
 */
#include "console/activity.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "test_support.h"

namespace {

// One cell of a code page 437 glyph; count blanks.
std::string glyph(unsigned char g) {
  return times(g, 1);
}
std::string blanks(std::size_t count) {
  return times(' ', count);
}

// The floppy drive's rows of 32 cells; in the two-drive picture its indicator is one cell left.
std::string floppy_row(int row, bool in_two_drive) {
  switch (row) {
    case 10:
      return glyph(0xDA) + times(0xC4, 30) + glyph(0xBF);
    case 11:
      // The parts add up to 32 cells: 1 + 11 + 1 + 7 + 1 + 7 + 1 + 2 + 1. With two drives the
      // blanks around the indicator are 6 and 3, so the width stays the same while the indicator
      // moves from offset 28 to 27.
      return glyph(0xB3) + blanks(11) + glyph(0xD5) + times(0xCD, 7) + glyph(0xB8) +
             blanks(in_two_drive ? 6 : 7) + glyph(0xB0) + blanks(in_two_drive ? 3 : 2) +
             glyph(0xB3);
    case 12:
      return glyph(0xC3) + times(0xC4, 11) + glyph(0xD9) + blanks(7) + glyph(0xC0) +
             times(0xC4, 10) + glyph(0xB4);
    case 13:
      return glyph(0xC3) + times(0xC4, 11) + glyph(0xBF) + blanks(7) + glyph(0xDA) +
             times(0xC4, 10) + glyph(0xB4);
    case 14:
      return glyph(0xB3) + blanks(11) + glyph(0xD4) + times(0xCD, 7) + glyph(0xBE) + blanks(10) +
             glyph(0xB3);
    // Row 15, the one row left: callers ask for rows 10 to 15 only.
    default:
      return glyph(0xC0) + times(0xC4, 30) + glyph(0xD9);
  }
}

// The fixed disk's six rows of 32 cells.
std::string fixed_disk_row(int row) {
  switch (row) {
    case 10:
      return glyph(0xDA) + times(0xC4, 30) + glyph(0xBF);
    case 11:
    case 12:
      return glyph(0xB3) + blanks(30) + glyph(0xB3);
    case 13:
      return glyph(0xC6) + times(0xCD, 30) + glyph(0xB5);
    case 14:
      // The two idle glyphs stand at offsets 5 and 6. That is column 28 when the disk is drawn
      // alone from column 23, and column 48 when it is drawn from column 43 beside the floppy
      // drive.
      return glyph(0xC6) + times(0xCD, 4) + times(0xB0, 2) + times(0xCD, 24) + glyph(0xB5);
    default:
      return glyph(0xC0) + times(0xC4, 30) + glyph(0xD9);
  }
}

// What a picture puts on row 10 to 15, from column 0.
std::string expected_row(std::uint16_t selector, int row) {
  // A single drive fills columns 23 to 54. Both drives take 5 + 32 + 6 + 32 = 75 cells, and a
  // selector other than 0 and 1 gets them.
  if (selector == 0) return blanks(23) + floppy_row(row, false);
  if (selector == 1) return blanks(23) + fixed_disk_row(row);
  return blanks(5) + floppy_row(row, true) + blanks(6) + fixed_disk_row(row);
}

// The screen as it must be: marks everywhere, the picture's cells over them.
std::string expected_screen_row(std::uint16_t selector, int row) {
  std::string cells(ScreenColumns, '~');
  if (row >= 10 && row <= 15) {
    const std::string picture = expected_row(selector, row);
    // Covers only the width of the picture. The blanks to its left count as drawn, while the marks
    // to its right, from column 55 or 75 on, must survive.
    cells.replace(0, picture.size(), picture);
  }
  return cells;
}

// Holds only if fill_screen put its marks on the display before the picture was drawn.
void expect_screen(const MemoryDisplay& display, std::uint16_t selector) {
  for (int row = 0; row < ScreenRows; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(display.row(row), expected_screen_row(selector, row));
  }
}

}  // namespace

TEST(ActivityBox, EachSelectorDrawsItsPictureAndNothingElse) {
  struct Case {
    const char* name;
    std::uint16_t selector;
  } cases[] = {
      {"0: the floppy drive", 0}, {"1: the fixed disk", 1}, {"2: both drives", 2},
      {"3: both drives", 3},      {"7: both drives", 7},    {"0xFFFF: both drives", 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgram program;
    fill_screen(program.display);
    // The cast lets plain numbers such as 7 and 0xFFFF through as selectors.
    draw_activity_box(*program.state, static_cast<ActivityPicture>(c.selector));
    expect_screen(program.display, c.selector);
    // The cursor ends at the start of the row below the picture's last one, 15.
    EXPECT_EQ(program.state->console.CursorColumn, 0);
    EXPECT_EQ(program.state->console.CursorRow, 16);
  }
}

TEST(ActivityBox, FloppyPictureTextIsSixRowsEachClosedByCarriageReturn) {
  std::string expected;
  for (int row = 10; row <= 15; ++row) expected += blanks(23) + floppy_row(row, false) + "\r";
  // The string is read up to its terminator, so text behind the last carriage return would fail as
  // well.
  EXPECT_EQ(std::string(host_chars(floppy_picture())), expected);
}

TEST(ActivityBox, IndicatorsLightTheirCellsAndSwitchingOffRestoresThePicture) {
  struct Case {
    const char* name;
    std::uint16_t selector;
    std::int16_t column, row;
    // 0 asks for an indicator of one cell; another value, 0x8000 included, asks for two.
    std::uint16_t wide;
  } cases[] = {
      {"floppy picture, floppy drive", 0, 51, 11, 0},
      {"fixed-disk picture, fixed disk", 1, 28, 14, 1},
      {"two drives, floppy drive", 3, 32, 11, 0},
      {"two drives, fixed disk", 3, 48, 14, 1},
      {"any wide value counts as wide", 3, 48, 14, 0x8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgram program;
    fill_screen(program.display);
    draw_activity_box(*program.state, static_cast<ActivityPicture>(c.selector));

    const std::size_t cells = c.wide != 0 ? 2 : 1;
    indicator_on(*program.state, c.column, c.row, c.wide);
    for (int row = 0; row < ScreenRows; ++row) {
      SCOPED_TRACE("lit, row " + std::to_string(row));
      std::string expected = expected_screen_row(c.selector, row);
      if (row == c.row) {
        // Tests the case's own coordinates first: the cells about to be lit must be idle glyphs in
        // the expected picture.
        EXPECT_EQ(expected.substr(static_cast<std::size_t>(c.column), cells), times(0xB0, cells))
            << "the indicator stands on an idle glyph";
        expected.replace(static_cast<std::size_t>(c.column), cells, times(0xDB, cells));
      }
      EXPECT_EQ(program.display.row(row), expected);
    }
    // The cursor stops behind the last lit cell: a wide indicator at column 48 leaves it at 50.
    EXPECT_EQ(program.state->console.CursorColumn, c.column + static_cast<int>(cells));
    EXPECT_EQ(program.state->console.CursorRow, c.row);

    indicator_off(*program.state, c.column, c.row, c.wide);
    expect_screen(program.display, c.selector);
    // Switching off positions the cursor itself and does not go on from where switching on left
    // it: column 48 gives 50 again, not 52.
    EXPECT_EQ(program.state->console.CursorColumn, c.column + static_cast<int>(cells));
  }
}

// The letter decides without a look at the colon, so the relative path ART counts as floppy, and a
// leading blank is not skipped. 0xC1 is the letter A with its top bit set and must not match.
TEST(ActivityBox, IsFloppyPathLooksAtTheFirstByteOnly) {
  struct Case {
    const char* name;
    const char* path;
    DriveKind expected;
  } cases[] = {
      {"A: drive", "A:\\LIB", DriveKind::Floppy},
      {"b: in lower case", "b:\\LIB", DriveKind::Floppy},
      {"a: in lower case", "a:", DriveKind::Floppy},
      {"B: alone", "B", DriveKind::Floppy},
      {"relative path starting with A", "ART", DriveKind::Floppy},
      {"fixed disk", "C:\\WINDOWS", DriveKind::NotFloppy},
      {"drive D:", "d:\\LIB", DriveKind::NotFloppy},
      {"empty path", "", DriveKind::NotFloppy},
      {"a leading blank", " A:", DriveKind::NotFloppy},
      {"the byte after B", "\x43:", DriveKind::NotFloppy},
      {"the byte before A", "@:", DriveKind::NotFloppy},
      {"0xC1 is not A", "\xC1:", DriveKind::NotFloppy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_floppy_path(cp437(c.path)), c.expected);
  }
}

namespace {

// A display that holds back output: it records the cells it would show each time it is asked
// to show the screen at once.
struct HoldingDisplay : MemoryDisplay {
  std::vector<std::string> shown_rows;
  // Keeps only the two rows that hold indicators, joined into one string, so row 14 begins at
  // offset ScreenColumns.
  void present() override { shown_rows.push_back(row(11) + row(14)); }
};

}  // namespace

TEST(ActivityBox, AnIndicatorSwitchedOnIsShownAtOnce) {
  TempDir floppy;
  FailingFiles files;
  HoldingDisplay display;
  DosDrives drives(files, drive_map({{'A', floppy.path}}), floppy.path);
  ProgramState state(display, drives);
  draw_activity_box(state, ActivityPicture::TwoDrives);
  indicator_on(state, 32, 11, 0);
  indicator_off(state, 32, 11, 0);
  indicator_on(state, 48, 14, 1);
  indicator_off(state, 48, 14, 1);
  // Four indicator calls give two records: neither drawing the picture nor switching off adds one.
  ASSERT_EQ(display.shown_rows.size(), 2u);
  // Works for rows 11 and 14 only: column 48 of row 14 is read at ScreenColumns + 48.
  const auto cell = [&](std::size_t shown, int column, int row) {
    return static_cast<Byte>(
        display
            .shown_rows[shown][static_cast<std::size_t>((row == 11 ? 0 : ScreenColumns) + column)]);
  };
  // The first record has the floppy indicator lit and the disk's idle. The second has them the
  // other way round, so the first indicator was off again by then.
  EXPECT_EQ(cell(0, 32, 11), 0xDB);
  EXPECT_EQ(cell(0, 48, 14), 0xB0);
  EXPECT_EQ(cell(1, 32, 11), 0xB0);
  EXPECT_EQ(cell(1, 48, 14), 0xDB);
  EXPECT_EQ(cell(1, 49, 14), 0xDB);
}
