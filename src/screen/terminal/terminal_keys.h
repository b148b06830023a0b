#pragma once
// The bytes a terminal sends for its keys, turned into the key codes of a PC keyboard.

#include <cstddef>
#include <string>
#include <vector>

#include "base/bytes.h"

// One key the terminal sent; pasted when it came inside a bracketed paste.
struct TerminalKey {
  KeyCode key;
  bool pasted;
  bool operator==(const TerminalKey&) const = default;
};

// Reads the byte stream of a terminal's keyboard. Every encoding that common terminals send is
// understood, whatever TERM says: the CSI and SS3 forms of the cursor keys, Home and End, the
// function keys of xterm, the VT220, rxvt and the Linux console, and bracketed paste. Bytes may
// arrive split anywhere; an escape sequence begun stays pending until it is complete or the
// caller says that nothing more came (a lone Esc).
class TerminalKeys {
 public:
  /// utf8: characters arrive as UTF-8; otherwise each byte above 0x7F is a Latin-1 character.
  explicit TerminalKeys(bool utf8) : utf8_input(utf8) {}

  /// Takes bytes as they came and appends every key they complete.
  void feed(const Byte* bytes, std::size_t count, std::vector<TerminalKey>& keys);
  /// Whether an escape sequence has begun and waits for more bytes.
  bool pending() const { return !sequence.empty(); }
  /// Nothing followed the pending bytes in time: a lone Esc is the Esc key.
  void time_out(std::vector<TerminalKey>& keys);

 private:
  void take(Byte byte, std::vector<TerminalKey>& keys);
  void take_character(char32_t character, std::vector<TerminalKey>& keys);
  void finish_sequence(std::vector<TerminalKey>& keys);

  bool utf8_input;
  bool in_paste = false;
  std::string sequence;        // the escape sequence begun, ESC included
  char32_t partial = 0;        // the UTF-8 character begun
  int continuation_bytes = 0;  // the UTF-8 bytes still missing from it
};
