#include "console/path_field.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "console/console.h"
#include "console/screens.h"

namespace {

inline constexpr KeyCode FirstFieldCharacter = 0x21;
inline constexpr KeyCode LastFieldCharacter = 0x7A;
inline constexpr std::size_t FieldWidth = FieldLimitColumn - FieldFirstColumn;
static_assert(FieldWidth == 52);
inline constexpr std::size_t LongestProposedPath = FieldBytes - 1;

// Rows 18 to 21: the double frame around the field, then the Return hint.
constexpr Byte INPUT_BOX[] =
    "          \xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB\r"
    "          \xBA                                                    \xBA\r"
    "          \xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC\r"
    "                       Press Return \x11\xC4\xD9 to continue";
static_assert(sizeof INPUT_BOX == 3 * 65 + 23 + 13 + 3 + 12 + 1);

// The blanks Home writes over the whole interior of the box.
constexpr Byte FIELD_BLANKS[] = "                                                    ";
static_assert(sizeof FIELD_BLANKS == FieldWidth + 1);

// The editor's working record, alive for one edit_field call.
struct FieldEdit {
  Byte* field;
  std::array<Byte, FieldBytes> recall{};  // the template; typing overwrites it as well
  std::size_t position = 0;               // characters accepted, cursor column minus 11
  std::int16_t end_column = 0;            // the farthest column reached; recall stops here
};

std::int16_t column_of(const ProgramState& state) {
  return state.console.CursorColumn;
}
std::int16_t row_of(const ProgramState& state) {
  return state.console.CursorRow;
}

void move_right(ProgramState& state) {
  set_cursor(state, static_cast<std::int16_t>(column_of(state) + 1), row_of(state));
}

// Brings back the template's character at the cursor.
void recall_one(ProgramState& state, FieldEdit& edit) {
  // The cursor stands at column 11 + position; should a caller break that, the position still
  // never leaves the 54 bytes.
  if (edit.position >= LongestProposedPath) return;
  const Byte character = edit.recall[edit.position];
  edit.field[edit.position] = character;
  put_cell(state, character);
  ++edit.position;
  move_right(state);
}

void back_up(ProgramState& state, FieldEdit& edit) {
  if (column_of(state) <= FieldFirstColumn || edit.position == 0) return;
  set_cursor(state, static_cast<std::int16_t>(column_of(state) - 1), row_of(state));
  put_cell(state, ' ');
  --edit.position;
  edit.field[edit.position] = 0;
}

void clear_field(ProgramState& state, FieldEdit& edit) {
  set_cursor(state, FieldFirstColumn, row_of(state));
  write_text(state, FIELD_BLANKS);
  set_cursor(state, FieldFirstColumn, row_of(state));
  edit.field[0] = 0;
  edit.position = 0;
}

void type_character(ProgramState& state, FieldEdit& edit, KeyCode key) {
  if (column_of(state) >= FieldLimitColumn || edit.position >= FieldWidth) return;
  const Byte character = static_cast<Byte>(key);
  put_cell(state, character);
  edit.field[edit.position] = character;
  edit.recall[edit.position] = character;
  ++edit.position;
  move_right(state);
  edit.end_column = std::max(edit.end_column, column_of(state));
}

// Acts on one key; false when it was Return and the field is done.
bool apply_key(ProgramState& state, FieldEdit& edit, KeyCode key) {
  switch (key) {
    case KeyEnter:
      edit.field[edit.position] = 0;
      return false;
    case KeyBackspace:
    case KeyShiftTab:
    case KeyLeft:
      back_up(state, edit);
      return true;
    case KeyRight:
    case KeyTab:
    case KeySpace:
      if (column_of(state) < edit.end_column) recall_one(state, edit);
      return true;
    case KeyEnd:
      while (column_of(state) < edit.end_column && edit.position < LongestProposedPath)
        recall_one(state, edit);
      return true;
    case KeyHome:
      clear_field(state, edit);
      return true;
    default:
      if (key >= FirstFieldCharacter && key <= LastFieldCharacter) type_character(state, edit, key);
      return true;
  }
}

}  // namespace

void prompt_path(ProgramState& state, ScreenNumber k, Byte* field) {
  show_screen(state, k);
  draw_input_box(state);
  write_text(state, field);
  restore_cursor(state);
  edit_field(state, field);
  hide_cursor(state);
}

void draw_input_box(ProgramState& state) {
  set_cursor(state, 0, 18);
  write_text(state, INPUT_BOX);
  set_cursor(state, FieldFirstColumn, FieldRow);
}

void edit_field(ProgramState& state, Byte* field) {
  FieldEdit edit;
  edit.field = field;
  // The field never holds more than 53 characters; a longer proposal is cut there so that the
  // template and the position stay inside their 54 bytes.
  edit.position = strnlen(host_chars(field), LongestProposedPath);
  std::memcpy(edit.recall.data(), field, edit.position);
  edit.end_column = column_of(state);
  // Text pasted while the field is open is typed into it; anywhere else a paste is dropped.
  state.display.welcome_paste(true);
  // The display is told the text the field shows: the characters left of the cursor, as every
  // key erases what stands right of it.
  while (apply_key(state, edit, read_path_key(state, field, edit.position))) {
  }
  state.display.welcome_paste(false);
}
