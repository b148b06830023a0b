#pragma once
// The 80 x 25 cells of a PC text screen with its cursor, as both displays keep them.

#include <array>
#include <cstdint>

#include "base/bytes.h"
#include "screen/display.h"

// A text screen: one code page 437 byte and one attribute per cell, the cursor and its shape.
struct ScreenCells {
  std::array<std::array<Byte, ScreenColumns>, ScreenRows> character{};
  std::array<std::array<Byte, ScreenColumns>, ScreenRows> attribute{};
  int cursor_column = 0;
  int cursor_row = 0;
  std::uint16_t cursor_shape = StartupCursorShape;

  ScreenCells() { blank(0x07); }
  /// Fills every cell with a blank of the attribute.
  void blank(Byte fill_attribute);
  /// Stores a character at the cursor when the cursor is on the screen; elsewhere it is lost.
  void write(Byte cell_character, Byte cell_attribute);
  /// Whether the shape shows the cursor: bit 5 of the first-line byte clear.
  bool cursor_visible() const { return (cursor_shape & 0x2000) == 0; }
};
