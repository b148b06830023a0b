/*
 * Checks the text log of screen pictures by filling ScreenCells by hand and comparing whole
 * strings. A picture is the screen's 25 rows as UTF-8 lines; the log puts a heading before it with
 * the wait number or "exit", the cursor's place and whether it shows. Files are read back only
 * after the log's scope has ended.
 */
#include "screen/screens_log.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "test_support.h"

namespace {

// The log owns its file: a copy would close it a second time, after the first copy's close.
static_assert(!std::is_copy_constructible_v<ScreensLog> && !std::is_copy_assignable_v<ScreensLog>);
static_assert(!std::is_copy_constructible_v<CheckedOutput> &&
              !std::is_copy_assignable_v<CheckedOutput>);

// Writes a text from a cell on, without wrapping.
void put(ScreenCells& screen, int column, int row, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    screen.cursor_column = column + static_cast<int>(i);
    screen.cursor_row = row;
    screen.write(static_cast<Byte>(text[i]), 0x0F);
  }
}

// n empty lines.
std::string empty_lines(int n) {
  // n must not be negative: the cast would turn it into a huge count.
  return std::string(static_cast<std::size_t>(n), '\n');
}

TEST(ScreensLog, PictureRowsAreUtf8WithoutTrailingBlanks) {
  ScreenCells screen;
  put(screen, 3, 0, "Title   ");
  put(screen, 0, 2, "\x11\xC4\xD9.");
  put(screen, 78, 4, "\xDB\xB0");
  // The explicit length 5 keeps the NUL bytes in the string. The inner one becomes a space and the
  // two at the end are dropped, giving "a b".
  put(screen, 0, 6, std::string("a\0b\0\0", 5));
  put(screen, 0, 24, "\xFF");
  // Rows 7 to 23 make the 17 empty lines. The 0xFF on row 24 stays as a no-break space, as it does
  // not count as a trailing blank.
  const std::string expected =
      "   Title\n"
      "\n"
      "\xE2\x97\x84\xE2\x94\x80\xE2\x94\x98.\n"
      "\n" +
      std::string(78, ' ') + "\xE2\x96\x88\xE2\x96\x91\n" + "\n" + "a b\n" + empty_lines(17) +
      "\xC2\xA0\n";
  EXPECT_EQ(screen_picture(screen), expected);
}

TEST(ScreensLog, WaitsAreNumberedAndTheExitPictureComesLast) {
  TempDir directory;
  const std::string path = directory / "screens.txt";
  // The log must add to a file that exists: this line has to come first in the result.
  write_file(path, "earlier run\n");
  {
    ScreensLog log;
    ASSERT_TRUE(log.open(path));
    ScreenCells screen;
    put(screen, 0, 0, "first");
    // Set after put(), which leaves the cursor on the last cell it wrote.
    screen.cursor_column = 70;
    screen.cursor_row = 11;
    screen.cursor_shape = 0x2001;
    log.picture_at_wait(screen);
    put(screen, 0, 1, "second");
    screen.cursor_column = 5;
    screen.cursor_row = 24;
    screen.cursor_shape = 0x0607;
    log.picture_at_wait(screen);
    screen.blank(0x0F);
    put(screen, 0, 2, "end");
    screen.cursor_column = 0;
    screen.cursor_row = 3;
    screen.cursor_shape = 0x2607;
    log.picture_at_exit(screen);
  }
  // Each picture fills 25 lines: 1 + 24, 2 + 23, then 3 + 22 after the blanking.
  const std::string expected =
      "earlier run\n"
      "--- wait 1: cursor 70,11 hidden\n"
      "first\n" +
      empty_lines(24) +
      "--- wait 2: cursor 5,24 visible\n"
      "first\n"
      "second\n" +
      empty_lines(23) +
      "--- exit: cursor 0,3 hidden\n"
      "\n"
      "\n"
      "end\n" +
      empty_lines(22);
  EXPECT_EQ(read_file(path), expected);
}

TEST(ScreensLog, ShapesThatShowTheCursor) {
  struct ShapeCase {
    std::uint16_t shape;
    const char* word;
  };
  // The hidden shapes are those with bit 0x2000 set. 0xDF00 has every other bit of the high byte
  // set and is still visible.
  const ShapeCase cases[] = {{0x0607, "visible"}, {0x0C0D, "visible"}, {0x2001, "hidden"},
                             {0x3F00, "hidden"},  {0x1F1F, "visible"}, {0xDF00, "visible"}};
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.shape);
    TempDir directory;
    const std::string path = directory / "screens.txt";
    {
      ScreensLog log;
      ASSERT_TRUE(log.open(path));
      ScreenCells screen;
      screen.cursor_shape = c.shape;
      log.picture_at_exit(screen);
    }
    EXPECT_EQ(read_file(path),
              std::string("--- exit: cursor 0,0 ") + c.word + "\n" + empty_lines(25));
  }
}

// The parent directory does not exist, and open() must return false instead of creating it.
TEST(ScreensLog, AFileThatCannotBeOpenedIsReported) {
  TempDir directory;
  ScreensLog log;
  EXPECT_FALSE(log.open(directory / "missing/screens.txt"));
}

}  // namespace
