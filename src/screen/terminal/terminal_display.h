#pragma once
// The display on a real terminal through ncursesw: the 80 x 25 screen, the keyboard and the beep.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "screen/display.h"
#include "screen/screen_cells.h"
#include "screen/screens_log.h"
#include "screen/terminal/terminal_keys.h"

// A PC screen shown on the terminal's alternate screen. Output is coalesced: the terminal is
// brought up to date before every key read, at once when the last update is about 33 ms old,
// and otherwise by a flushing thread no later than 33 ms after a change, so that what the
// program drew shows even while it then waits on a slow disk. Curses is only ever used under
// one lock, by the program's thread or by the flushing thread, never by both at once.
//
// Keys are read from standard input and decoded here (TerminalKeys), not by curses. The
// terminal is restored by restore(), by the destructor, and on SIGTERM, SIGHUP, SIGINT and
// SIGQUIT (restore, then die of the signal); SIGTSTP gives it back before stopping, and SIGCONT
// takes it again and redraws. Only one may exist at a time.
class TerminalDisplay : public Display {
 public:
  /// Takes over the terminal on standard input and output; pictures go to the log when given.
  /// Throws ProgramEnd with the usage status and the message before anything is drawn when TERM
  /// names no terminal that can place its cursor.
  explicit TerminalDisplay(ScreensLog* screens_log);
  ~TerminalDisplay() override;
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  void move_cursor(int column, int row) override;
  void write_cell(Byte character, Byte attribute) override;
  void blank_window(Byte attribute) override;
  std::uint16_t cursor_shape() override;
  void set_cursor_shape(std::uint16_t shape) override;
  std::uint16_t equipment_word() override;
  /// Ctrl-C throws ProgramEnd with the break status; a resize redraws and is never a key; no key is
  /// taken while the window is too small for the screen.
  KeyCode wait_key(bool discard_typed_ahead) override;
  void beep() override;
  void present() override;
  void welcome_paste(bool welcome) override;

  /// Gives the terminal back as it was found (normal screen, cursor shown, cursor keys and
  /// paste in their usual modes); safe to repeat.
  void restore();
  /// What the program has written, cell for cell.
  const ScreenCells& cells() const { return screen; }

 private:
  /// Notes a change and brings the terminal up to date when the last update is old enough;
  /// otherwise leaves it to the flushing thread. Called with the lock held.
  void changed_now();
  /// Brings the terminal up to date now: every cell, the cursor, or the notice of a small
  /// window. Called with the lock held.
  void update_now();
  /// Acts on what the signal handlers noted: a new window size, a return from a stop.
  void take_signal_notes();
  /// Draws one cell of the screen into the terminal's picture.
  void draw_cell(int column, int row);
  /// Whether the window is too small for the 80 x 25 screen.
  bool window_too_small() const;
  /// Reads what the terminal has sent, waiting at most the time given (-1: until something
  /// comes), and queues its keys; false when nothing came. Called with the lock held; releases
  /// it while waiting.
  bool read_terminal(std::unique_lock<std::mutex>& held, int wait_milliseconds);
  /// The flushing thread's loop.
  void flush_loop();

  std::mutex lock;  // held by whoever touches curses or the screen record
  ScreenCells screen;
  ScreensLog* log = nullptr;
  bool utf8 = false;  // the locale's characters are UTF-8 (set before the decoder is made)
  TerminalKeys decoder;
  std::deque<TerminalKey> waiting;  // keys read and not yet taken
  bool paste_welcome = false;
  bool active = false;
  bool colour = false;
  bool changed = true;
  bool stopping = false;
  int wake_pipe[2] = {-1, -1};        // wakes the flushing thread: a change, a signal, the end
  struct screen* terminal = nullptr;  // the curses screen on standard input and output
  std::chrono::steady_clock::time_point last_update{};
  std::thread flusher;
};
