#pragma once
// Fuzz entry for the key-script parser: an error is one line that says what is wrong, a parsed
// script never has more keys than bytes, and a script without names and without bytes above
// 0x7F is its bytes with line feeds and carriage returns skipped.

#include <string>
#include <vector>

#include "driver/key_script.h"
#include "fuzz_harness.h"

namespace fuzz {

/// Parses the input as a key script; the empty text when all is well, else the problem.
inline std::string fuzz_key_script(const std::uint8_t* data, std::size_t size) {
  std::string script = input_bytes(data, size);
  std::vector<KeyCode> keys;
  std::string error;
  if (!parse_key_script(script, keys, error)) {
    if (error.empty()) return "a refused script gave no message";
    if (error.find('\n') != std::string::npos) return "the message is more than one line";
    return {};
  }
  if (keys.size() > script.size()) return "more keys than bytes";
  bool plain = true;
  std::vector<KeyCode> expected;
  for (char byte : script) {
    unsigned char code = static_cast<unsigned char>(byte);
    if (code == '<' || code > 0x7F) plain = false;
    if (code != '\n' && code != '\r') expected.push_back(code);
  }
  if (plain && keys != expected) return "a script without names gave other keys than its bytes";
  return {};
}

}  // namespace fuzz
