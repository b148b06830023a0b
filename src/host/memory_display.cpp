/*
 * Plays display and keyboard in memory: output lands in a screen object, and keys come from a
 * queue that type() fills.
 */
#include "host/memory_display.h"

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

// Ignores the request to discard, since scripted keys are all typed ahead. The wait is counted and
// logged before the queue is checked, so the last picture is recorded even when the keys run out.
KeyCode MemoryDisplay::wait_key(bool /*discard_typed_ahead*/) {
  ++key_waits;
  if (log != nullptr) log->picture_at_wait(screen);
  if (keys.empty()) throw ProgramEnd{3, "libgraft: the key script ran out while a key was awaited"};
  const KeyCode key = keys.front();
  keys.pop_front();
  if (key == 0x0003) throw ProgramEnd{130, ""};
  return key;
}

void MemoryDisplay::type(std::string_view text) {
  // The cast keeps characters above 127 from becoming negative before conversion.
  for (char c : text) keys.push_back(static_cast<unsigned char>(c));
}

std::string MemoryDisplay::trimmed_row(int r) const {
  std::string text = row(r);
  const auto end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}
