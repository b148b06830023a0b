#pragma once
// The display on a real terminal through ncursesw: the 80 x 25 screen, the keyboard and the beep.

#include <chrono>
#include <cstdint>

#include "host/display.h"
#include "host/screen_cells.h"
#include "host/screens_log.h"

// A PC screen shown on the terminal's alternate screen. Output is coalesced: the terminal is
// brought up to date before every key read and otherwise at most about 30 times a second. The
// terminal is restored by restore(), by the destructor, and on SIGTERM, SIGHUP, SIGINT and SIGQUIT
// (restore, then die of the signal). Only one may exist at a time.
class TerminalDisplay : public Display {
 public:
  /// Takes over the terminal on standard input and output; pictures go to the log when given.
  explicit TerminalDisplay(ScreensLog* screens_log);
  ~TerminalDisplay() override;
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  void move_cursor(int column, int row) override;
  void write_cell(Byte character, Byte attribute) override;
  void blank_window(Byte attribute) override;
  std::uint16_t cursor_shape() override { return screen.cursor_shape; }
  void set_cursor_shape(std::uint16_t shape) override;
  std::uint16_t equipment_word() override;
  /// Ctrl-C throws ProgramEnd{130, ""}; a resize redraws and is never a key.
  KeyCode wait_key(bool discard_typed_ahead) override;
  void beep() override;
  void present() override;

  /// Gives the terminal back as it was found (normal screen, cursor shown); safe to repeat.
  void restore();
  /// What the program has written, cell for cell.
  const ScreenCells& cells() const { return screen; }

 private:
  /// Brings the terminal up to date when the last update is long enough ago.
  void update_soon();
  /// Brings the terminal up to date now: every cell, the cursor, or the notice of a small window.
  void update_now();
  /// Draws one cell of the screen into the terminal's picture.
  void draw_cell(int column, int row);

  ScreenCells screen;
  ScreensLog* log = nullptr;
  bool active = false;
  bool colour = false;
  bool utf8 = false;
  bool changed = true;
  struct screen* terminal = nullptr;  // the curses screen on standard input and output
  std::chrono::steady_clock::time_point last_update{};
};

/// The key code of a key the terminal delivered (get_wch: is_function_key when it gave a KEY_
/// code), or 0 for a key the PC keyboard does not have.
KeyCode terminal_key_code(bool is_function_key, std::uint32_t value);
