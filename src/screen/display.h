#pragma once
// The PC services the console needs: the seam between the program and the screen and keyboard.

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/exit_status.h"

inline constexpr int ScreenColumns = 80;
inline constexpr int ScreenRows = 25;

// Thrown by a display when the run must stop at once: the DOS break (Ctrl-C, ExitStatus::Break)
// or a key script that has run out (ExitStatus::ScriptSpent). The message, if any, goes to
// standard error.
struct ProgramEnd {
  int status;  // the process's exit status, exit_code of an ExitStatus
  std::string message;
};

// What the program waits for at a key wait, as the console tells the display just before it.
enum class Awaited {
  Key,            // any key the screen asks for
  AbortQuestion,  // Y or N, the answer to the question whether to abort
  PathField,      // a key of the path being edited in the path field
};

// What a PC offers the console: BIOS video, the equipment word and DOS keyboard input.
struct Display {
  virtual ~Display() = default;
  /// Moves the hardware cursor (BIOS 02h). Positions outside the screen are kept but not drawn.
  virtual void move_cursor(int column, int row) = 0;
  /// Writes one character with an attribute at the cursor, which does not move (BIOS 09h).
  virtual void write_cell(Byte character, Byte attribute) = 0;
  /// Blanks the whole 80 x 25 window with the attribute (BIOS 06h, 0 lines).
  virtual void blank_window(Byte attribute) = 0;
  /// The current cursor shape, first scan line in the high byte (BIOS 03h).
  virtual std::uint16_t cursor_shape() = 0;
  /// Sets the cursor shape; bit 5 of the high byte set hides the cursor (BIOS 01h).
  virtual void set_cursor_shape(std::uint16_t shape) = 0;
  /// The BIOS equipment word; bits 4 and 5 both set mean an 80 x 25 monochrome adapter.
  virtual std::uint16_t equipment_word() = 0;
  /// Waits for a key and gives its KeyCode; keys typed ahead are dropped first when asked and
  /// when the display can tell them apart. Throws ProgramEnd on a break or a spent key script.
  virtual KeyCode wait_key(bool discard_typed_ahead) = 0;
  /// Sounds the beep (DOS character output of BEL).
  virtual void beep() = 0;
  /// Says what the next wait_key waits for; called before every key wait. A display that
  /// shows nothing of it ignores it.
  virtual void awaiting(Awaited /*what*/) {}
  /// Says that the next wait_key waits for a key of the path field, which shows the text (code
  /// page 437 bytes); called instead of awaiting before every key wait of the field. A display
  /// that shows nothing of the text takes it as awaiting(Awaited::PathField).
  virtual void awaiting_path(std::string_view /*text*/) { awaiting(Awaited::PathField); }
  /// Says that the symbols of the library file (such as "DLIB5.VSL") are being linked now; a
  /// display that shows nothing of it ignores it.
  virtual void linking_library(std::string_view /*file*/) {}
  /// Shows at once what a display that holds back output has not shown yet; called before the
  /// program waits for a disk, so that a busy light is seen while the drive works.
  virtual void present() {}
  /// Whether text pasted into the terminal now is typed as keys (true while a path is edited)
  /// or discarded (false, the start); a display without paste ignores it.
  virtual void welcome_paste(bool /*welcome*/) {}
};

// Equipment words as the BIOS reports them for the two kinds of adapter.
inline constexpr std::uint16_t ColourEquipmentWord = 0x0020;
inline constexpr std::uint16_t MonochromeEquipmentWord = 0x0030;
// The cursor shape reported at start-up by the host displays.
inline constexpr std::uint16_t StartupCursorShape = 0x0607;
