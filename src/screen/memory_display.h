#pragma once
// The in-memory display: 80 x 25 cells, a key queue and a beep count, for tests and scripts.

#include <deque>
#include <string>
#include <string_view>

#include "screen/display.h"
#include "screen/key_source.h"
#include "screen/screen_cells.h"
#include "screen/screens_log.h"

// A display held in memory. Keys come from a queue; when it is empty and a key is awaited the
// run ends (ExitStatus::ScriptSpent, with a message naming the screen that waited and what it
// asked, as the console said it before the wait), and the key 0x0003 (Ctrl-C) is the break
// (ExitStatus::Break). Typed-ahead keys are never
// discarded: every queued key is a key the user meant. With a key source set, every wait asks the
// source instead of the queue.
struct MemoryDisplay : Display {
  ScreenCells screen;
  std::deque<KeyCode> keys;
  std::uint16_t equipment = ColourEquipmentWord;
  int beeps = 0;
  int key_waits = 0;
  ScreensLog* log = nullptr;       // pictures of the screen at every wait, when set
  Awaited awaited = Awaited::Key;  // what the next wait is for; a wait puts it back to Key
  KeySource* source = nullptr;     // asked at every wait when set, the queue left alone

  void move_cursor(int column, int row) override;
  void write_cell(Byte character, Byte attribute) override;
  void blank_window(Byte attribute) override;
  std::uint16_t cursor_shape() override { return screen.cursor_shape; }
  void set_cursor_shape(std::uint16_t shape) override { screen.cursor_shape = shape; }
  std::uint16_t equipment_word() override { return equipment; }
  KeyCode wait_key(bool discard_typed_ahead) override;
  void beep() override { ++beeps; }
  void awaiting(Awaited what) override { awaited = what; }

  /// Queues each byte of the text as one key.
  void type(std::string_view text);
  /// Queues one key.
  void press(KeyCode key) { keys.push_back(key); }
  /// Row r as 80 code page 437 bytes.
  std::string row(int r) const;
  /// Row r with trailing blanks removed.
  std::string trimmed_row(int r) const;
  /// The character byte of one cell.
  Byte cell(int column, int row) const {
    return screen.character[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
  }
};
