#include "console/console.h"

#include <gtest/gtest.h>

#include "test_support.h"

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
