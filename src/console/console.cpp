/*
 * Keeps a recorded cursor position in step with the display's cursor, draws text from that record
 * and fetches keys. Positions set by set_cursor are where write_text starts, and write_text
 * records where it ends. hide_cursor has to run before restore_cursor, and before drawing on a
 * monochrome adapter, since it fills in the saved shape and the monochrome flag both depend on.
 */
#include "console/console.h"

namespace {

// The attribute passed to the display: a monochrome adapter shows a background colour as reverse
// video and everything else as bright white.
Byte effective_attribute(const ConsoleState& console) {
  if (!console.MonochromeDisplay) return console.TextAttribute;
  // Any bit in the upper half counts as background: 0x1F becomes 0x70, 0x0E becomes 0x0F.
  return (console.TextAttribute & 0xF0) != 0 ? 0x70 : 0x0F;
}

void move_hardware_cursor(ProgramState& state, int column, int row) {
  state.display.move_cursor(column, row);
}

}  // namespace

void set_cursor(ProgramState& state, std::int16_t column, std::int16_t row) {
  // The column wraps first, as it can push the row over the edge: column 80 of row 24 becomes row
  // 25, then row 0.
  if (column > 79) {
    column = 0;
    row = static_cast<std::int16_t>(row + 1);
  }
  if (row > 24) row = 0;
  state.console.CursorRow = row;
  state.console.CursorColumn = column;
  move_hardware_cursor(state, column, row);
}

void clear_screen(ProgramState& state) {
  state.display.blank_window(0x0F);
}

void put_cell(ProgramState& state, std::uint16_t character) {
  state.display.write_cell(static_cast<Byte>(character & 0xFF), effective_attribute(state.console));
}

const Byte* write_text(ProgramState& state, const Byte* text) {
  // The loop below reads a byte before testing for the end, so an empty text must leave here.
  if (*text == 0) return text;
  int column = state.console.CursorColumn;
  int row = state.console.CursorRow;
  const Byte attribute = effective_attribute(state.console);
  do {
    const Byte byte = *text++;
    // The pointer has already moved on, so the caller gets the text behind the placeholder and can
    // resume there after filling the gap.
    if (byte >= PlaceholderStart) break;
    switch (byte) {
      case CarriageReturn:
        ++row;
        column = 0;
        move_hardware_cursor(state, column, row);
        break;
      case Bell:
        state.display.beep();
        break;
      case BackSpace:
        --column;
        move_hardware_cursor(state, column, row);
        break;
      default:
        state.display.write_cell(byte, attribute);
        ++column;
        move_hardware_cursor(state, column, row);
        break;
    }
  } while (*text != 0);
  // The loop moves local copies without the wrapping of set_cursor; the record changes only here.
  state.console.CursorColumn = static_cast<std::int16_t>(column);
  state.console.CursorRow = static_cast<std::int16_t>(row);
  return text;
}

KeyCode read_key(ProgramState& state, Awaited awaited) {
  // While the program waits, other programs may change the disk images it writes.
  state.drives.stacks().key_awaited();
  state.display.awaiting(awaited);
  return state.display.wait_key(true);
}

KeyCode read_path_key(ProgramState& state, const Byte* text, std::size_t length) {
  state.drives.stacks().key_awaited();
  state.display.awaiting_path(std::string_view(host_chars(text), length));
  return state.display.wait_key(true);
}

void tell_linking(ProgramState& state, const Byte* name) {
  state.display.linking_library(host_chars(name));
}

KeyCode upcase_key(KeyCode key) {
  // An extended key must not be narrowed to a byte: 0x3B00 would become 0.
  return key <= 0xFF ? KeyCode{ascii_upper(static_cast<Byte>(key))} : key;
}

void hide_cursor(ProgramState& state) {
  ConsoleState& console = state.console;
  // Zero means nothing is saved yet; later calls skip this, so the hidden shape never replaces the
  // saved one.
  if (console.SavedCursorShape == 0) {
    if ((state.display.equipment_word() & 0x30) == 0x30) {
      console.MonochromeDisplay = 1;
      console.SavedCursorShape = 0x0C0D;
    } else {
      console.SavedCursorShape = state.display.cursor_shape();
    }
  }
  state.display.set_cursor_shape(0x2001);
}

void restore_cursor(ProgramState& state) {
  state.display.set_cursor_shape(state.console.SavedCursorShape);
}

std::uint16_t current_drive(ProgramState& state) {
  return static_cast<std::uint16_t>(state.drives.stacks().current_drive());
}
