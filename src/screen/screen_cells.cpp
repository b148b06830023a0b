/*
 * Changes the cells held in memory, all at once or one at the cursor, and never moves the cursor
 * itself.
 */
#include "screen/screen_cells.h"

void ScreenCells::blank(Byte fill_attribute) {
  for (auto& row : character) row.fill(' ');
  for (auto& row : attribute) row.fill(fill_attribute);
}

void ScreenCells::write(Byte cell_character, Byte cell_attribute) {
  // Must precede the casts: a cursor column of -1 would become a huge index and write outside the
  // arrays.
  if (cursor_column < 0 || cursor_column >= ScreenColumns || cursor_row < 0 ||
      cursor_row >= ScreenRows)
    return;
  auto column = static_cast<std::size_t>(cursor_column);
  auto row = static_cast<std::size_t>(cursor_row);
  character[row][column] = cell_character;
  attribute[row][column] = cell_attribute;
}
