#pragma once
// The display in plain lines of text, for screen readers, braille displays, serial consoles,
// editors' shells and logs: no cursor addressing, no escape sequence, answers a line at a time.

#include <array>
#include <deque>
#include <string>
#include <string_view>

#include "platform/checked_output.h"
#include "screen/display.h"
#include "screen/screen_cells.h"
#include "screen/screens_log.h"

// A PC screen kept in memory and shown as lines. At each key wait the rows written over since
// the last wait that printed (every row at the first) are printed as UTF-8 lines, top to
// bottom, without the line and block characters (0xB0 to 0xDF), blanks squeezed to one and
// rows left empty skipped; then one prompt line: "key> ", or "path> " and the text of the path
// field. A beep is a BEL at the start of the next prompt line. The prompt ends its line when the
// input is no terminal; at a terminal the answer's echo ends it.
//
// Answers are read a line at a time. At a key wait the line's first character is the key (its
// code page 437 code; a character without one is no answer), an empty line is Enter, and a line
// that is exactly "<NAME>" (a key name) is that key. At the path field an empty line is Enter, a
// key name is that key, and any other line replaces the field's text: Home, its characters, then
// Enter, taken by the waits that follow without printing. While the program works between waits
// only "linking FILE" is printed, once for each library linked. End of input, or SIGINT (Ctrl-C
// at the terminal), is the break (ProgramEnd, ExitStatus::Break); a SIGINT that comes while the
// program works ends it at the next wait, as a Ctrl-C typed ahead does at a terminal. Typed-ahead
// lines are never discarded: a line is an answer the user meant. Only one may exist at a time.
class PlainDisplay : public Display {
 public:
  /// Reads answers from the input descriptor and prints lines on the output; pictures go to the
  /// log when given. Takes SIGINT until it goes.
  PlainDisplay(int input_descriptor, CheckedOutput& output, ScreensLog* screens_log);
  ~PlainDisplay() override;
  PlainDisplay(const PlainDisplay&) = delete;
  PlainDisplay& operator=(const PlainDisplay&) = delete;

  void move_cursor(int column, int row) override;
  void write_cell(Byte character, Byte attribute) override;
  void blank_window(Byte attribute) override;
  std::uint16_t cursor_shape() override { return screen.cursor_shape; }
  void set_cursor_shape(std::uint16_t shape) override { screen.cursor_shape = shape; }
  std::uint16_t equipment_word() override { return ColourEquipmentWord; }
  /// Prints what changed and the prompt, and reads a line, unless keys of the last line are
  /// left; throws ProgramEnd with the break status at the end of input or after SIGINT.
  KeyCode wait_key(bool discard_typed_ahead) override;
  void beep() override { beeped = true; }
  void awaiting(Awaited what) override;
  void awaiting_path(std::string_view text) override;
  void linking_library(std::string_view file) override;

  /// What the program has written, cell for cell.
  const ScreenCells& cells() const { return screen; }

 private:
  /// Prints the rows written over since the last printing wait, then the prompt line for what
  /// the wait is for.
  void print_changes_and_prompt(Awaited waited_for);
  /// Reads the next line of the input without its line end; false at the end of the input.
  /// Throws ProgramEnd after SIGINT.
  bool read_line(std::string& line);
  /// The keys a line answers with at a key wait, or at a wait of the path field; none when it
  /// is no answer.
  static std::deque<KeyCode> keys_of_line(const std::string& line, bool field_wait);
  /// Ends the run as the break, closing a prompt line left open first.
  [[noreturn]] void end_as_break();

  int input;
  CheckedOutput& out;
  ScreensLog* log = nullptr;
  ScreenCells screen;
  std::array<bool, ScreenRows> written{};  // rows written over since the last printing wait
  bool beeped = false;
  bool prompt_ends_line = true;
  bool prompt_open = false;        // a prompt waits at a terminal for the answer's echo
  Awaited awaited = Awaited::Key;  // what the next wait is for; a wait puts it back to Key
  std::string field;               // the path field's text at a path field wait
  std::deque<KeyCode> keys;        // keys of the last line not yet taken
  std::string unread;              // input read but not yet taken as lines
  bool input_ended = false;
  bool skipping_rest = false;   // the rest of a line cut at its longest is passed over
  int wake_pipe[2] = {-1, -1};  // wakes a wait when SIGINT comes
};
