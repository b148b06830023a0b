#include "screen/terminal/terminal_keys.h"

#include "base/cp437.h"
#include "base/key_codes.h"

namespace {

constexpr Byte Escape = 0x1B;
constexpr std::size_t LongestSequence = 32;  // longer is no key: dropped whole

constexpr KeyCode function_key(int n) {
  if (n == 11) return KeyF11;
  if (n == 12) return KeyF12;
  return static_cast<KeyCode>(KeyF1 + (n - 1) * 0x100);
}

// The bracketed paste's frame: ESC [ 200 ~ before the text, ESC [ 201 ~ after it.
constexpr int PasteStart = 200;
constexpr int PasteEnd = 201;

// The keys of ESC [ n ~ (VT220, xterm, rxvt, Linux console); rxvt ends modified forms with $, ^
// or @ instead of ~.
struct NumberedKey {
  int number;
  KeyCode key;
};
constexpr NumberedKey NumberedKeys[] = {
    {1, KeyHome},
    {7, KeyHome},
    {2, KeyInsert},
    {3, KeyDelete},
    {4, KeyEnd},
    {8, KeyEnd},
    {5, KeyPageUp},
    {6, KeyPageDown},
    {11, function_key(1)},
    {12, function_key(2)},
    {13, function_key(3)},
    {14, function_key(4)},
    {15, function_key(5)},
    {17, function_key(6)},
    {18, function_key(7)},
    {19, function_key(8)},
    {20, function_key(9)},
    {21, function_key(10)},
    {23, function_key(11)},
    {24, function_key(12)},
};

// The keys of a final letter shared by the CSI and SS3 forms (a modifier parameter changes
// nothing: the PC codes used here have no shifted forms). rxvt gives the arrows with Shift or
// Ctrl in small letters.
struct LetteredKey {
  char letter;
  KeyCode key;
};
constexpr LetteredKey LetteredKeys[] = {
    {'A', KeyUp},           {'a', KeyUp},           {'B', KeyDown},         {'b', KeyDown},
    {'C', KeyRight},        {'c', KeyRight},        {'D', KeyLeft},         {'d', KeyLeft},
    {'H', KeyHome},         {'F', KeyEnd},          {'P', function_key(1)}, {'Q', function_key(2)},
    {'R', function_key(3)}, {'S', function_key(4)},
};

// The key of ESC [ n ~, or 0 for none.
KeyCode numbered_key(int n) {
  for (const NumberedKey& entry : NumberedKeys)
    if (entry.number == n) return entry.key;
  return 0;
}

// The key of a final letter, or 0 for none.
KeyCode lettered_key(char final) {
  for (const LetteredKey& entry : LetteredKeys)
    if (entry.letter == final) return entry.key;
  return 0;
}

// The first number of a sequence's parameters ("1;5" gives 1), or -1 when there is none.
int first_parameter(const std::string& parameters) {
  int value = -1;
  for (char c : parameters) {
    if (c < '0' || c > '9') break;
    value = (value < 0 ? 0 : value * 10) + (c - '0');
    if (value > 9999) return -1;
  }
  return value;
}

bool is_final(Byte byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

}  // namespace

void TerminalKeys::feed(const Byte* bytes, std::size_t count, std::vector<TerminalKey>& keys) {
  for (std::size_t i = 0; i < count; ++i) take(bytes[i], keys);
}

void TerminalKeys::time_out(std::vector<TerminalKey>& keys) {
  // ESC [ or ESC O alone is Alt with a key the PC would not give: nothing.
  if (sequence.size() == 1 && !in_paste) keys.push_back({KeyEsc, false});
  sequence.clear();
}

void TerminalKeys::take(Byte byte, std::vector<TerminalKey>& keys) {
  if (!sequence.empty()) {
    if (sequence.size() == 1) {
      if (byte == '[' || byte == 'O') {
        sequence.push_back(static_cast<char>(byte));
        return;
      }
      sequence.clear();
      if (byte == Escape) {
        // The first Esc had nothing after it: a key of its own.
        if (!in_paste) keys.push_back({KeyEsc, false});
        sequence.push_back(static_cast<char>(Escape));
        return;
      }
      // Alt with a key is no PC key; inside a paste the Esc alone is dropped.
      if (in_paste) take(byte, keys);
      return;
    }
    if (sequence == "\x1B[" && byte == '[') {
      sequence.push_back('[');  // the Linux console's function keys: one letter follows
      return;
    }
    const bool linux_function_key = sequence == "\x1B[[";
    const bool ss3 = sequence[1] == 'O';
    if (linux_function_key || is_final(byte) || (byte == '$' && !ss3 && sequence.size() > 2)) {
      sequence.push_back(static_cast<char>(byte));
      finish_sequence(keys);
      return;
    }
    if (byte >= 0x20 && byte <= 0x3F && sequence.size() < LongestSequence) {
      sequence.push_back(static_cast<char>(byte));
      return;
    }
    // Not a sequence any terminal sends for a key: dropped, and the byte read afresh.
    sequence.clear();
    take(byte, keys);
    return;
  }
  if (continuation_bytes > 0) {
    if ((byte & 0xC0) == 0x80) {
      partial = (partial << 6) | (byte & 0x3F);
      if (--continuation_bytes == 0) take_character(partial, keys);
      return;
    }
    continuation_bytes = 0;  // a broken character is dropped
  }
  if (byte == Escape) {
    sequence.push_back(static_cast<char>(Escape));
    return;
  }
  if (utf8_input && byte >= 0x80) {
    if (byte >= 0xC2 && byte <= 0xDF) {
      partial = byte & 0x1F;
      continuation_bytes = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      partial = byte & 0x0F;
      continuation_bytes = 2;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      partial = byte & 0x07;
      continuation_bytes = 3;
    }
    return;
  }
  take_character(byte, keys);
}

void TerminalKeys::take_character(char32_t character, std::vector<TerminalKey>& keys) {
  KeyCode key = 0;
  if (character == 0x7F)
    key = KeyBackspace;  // the Backspace key of most terminals
  else if (character >= 0x01 && character <= 0x1A)
    key = static_cast<KeyCode>(character);
  else if (character >= 0x20 && character <= 0x7E)
    key = static_cast<KeyCode>(character);
  else if (character >= 0x80) {
    const int code = cp437_code_of(character);
    if (code > 0) key = static_cast<KeyCode>(code);
  }
  if (key == 0) return;
  // A paste brings text, never a line end, a tab or a break that would act on the screen.
  if (in_paste && key < 0x20) return;
  keys.push_back({key, in_paste});
}

void TerminalKeys::finish_sequence(std::vector<TerminalKey>& keys) {
  const std::string text = sequence;
  sequence.clear();
  const char final = text.back();
  KeyCode key = 0;
  if (text.size() == 4 && text[2] == '[') {
    // The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
    if (final >= 'A' && final <= 'E') key = function_key(final - 'A' + 1);
  } else if (text[1] == 'O') {
    key = final == 'M' ? KeyEnter : lettered_key(final);
  } else {
    const int number = first_parameter(text.substr(2, text.size() - 3));
    if (final == '~' && number == PasteStart) {
      in_paste = true;
      return;
    }
    if (final == '~' && number == PasteEnd) {
      in_paste = false;
      return;
    }
    if (final == '~' || final == '$' || final == '^' || final == '@')
      key = numbered_key(number);
    else if (final == 'Z')
      key = KeyShiftTab;
    else
      key = lettered_key(final);
  }
  // Inside a paste only its end counts.
  if (key != 0 && !in_paste) keys.push_back({key, false});
}
