#include "screen/memory_display.h"

#include "base/cp437.h"
#include "base/key_codes.h"

namespace {

constexpr int TitleColumns = 72;  // the display number of a screen stands behind its title

// The cells of a row from its first to its last non-blank one, as UTF-8.
std::string row_text(const ScreenCells& screen, int row, int columns) {
  const auto& cells = screen.character[static_cast<std::size_t>(row)];
  std::size_t begin = 0;
  auto end = static_cast<std::size_t>(columns);
  auto blank = [](Byte cell) { return cell == ' ' || cell == 0; };
  while (begin < end && blank(cells[begin])) ++begin;
  while (end > begin && blank(cells[end - 1])) --end;
  std::string text;
  for (std::size_t column = begin; column < end; ++column) append_cp437_utf8(text, cells[column]);
  return text;
}

// The screen that waited, by its title on row 0, and what it waited for: the question asked on
// the bottom row, the path being typed where the cursor shows, or a key.
std::string waiting_screen(const ScreenCells& screen, Awaited awaited) {
  const std::string title = row_text(screen, 0, TitleColumns);
  std::string named = title.empty() ? "a screen without a title" : "\"" + title + "\"";
  if (awaited == Awaited::AbortQuestion)
    return named + " waited for the answer to \"" +
           row_text(screen, ScreenRows - 1, ScreenColumns) + "\"";
  if (awaited == Awaited::PathField || screen.cursor_visible())
    return named + " waited for the path being typed";
  return named + " waited for a key";
}

}  // namespace

void MemoryDisplay::move_cursor(int column, int row) {
  screen.cursor_column = column;
  screen.cursor_row = row;
}

void MemoryDisplay::write_cell(Byte character, Byte attribute) {
  screen.write(character, attribute);
}

void MemoryDisplay::blank_window(Byte attribute) {
  screen.blank(attribute);
}

KeyCode MemoryDisplay::wait_key(bool /*discard_typed_ahead*/) {
  ++key_waits;
  const Awaited waited_for = awaited;
  awaited = Awaited::Key;
  if (log != nullptr) log->picture_at_wait(screen);
  if (source != nullptr) {
    const KeyCode answer = source->next_key(waited_for);
    if (answer == KeyBreak) throw ProgramEnd{exit_code(ExitStatus::Break), ""};
    return answer;
  }
  if (keys.empty())
    throw ProgramEnd{exit_code(ExitStatus::ScriptSpent),
                     "libgraft: the key script ran out at key wait " + std::to_string(key_waits) +
                         ": " + waiting_screen(screen, waited_for)};
  const KeyCode key = keys.front();
  keys.pop_front();
  if (key == KeyBreak) throw ProgramEnd{exit_code(ExitStatus::Break), ""};
  return key;
}

void MemoryDisplay::type(std::string_view text) {
  for (char c : text) keys.push_back(static_cast<unsigned char>(c));
}

std::string MemoryDisplay::row(int r) const {
  const auto& cells = screen.character[static_cast<std::size_t>(r)];
  return std::string(reinterpret_cast<const char*>(cells.data()), cells.size());
}

std::string MemoryDisplay::trimmed_row(int r) const {
  std::string text = row(r);
  const auto end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}
