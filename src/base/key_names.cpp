/*
 * Turns a written key name into its key code. The name is lowered once, searched for in a fixed
 * table and, when no entry matches, read as a hexadecimal number; the bracketed form drops its
 * brackets and goes the same way. The caller's code is written only on success.
 */
#include "base/key_names.h"

#include <array>
#include <string>

#include "base/key_codes.h"

namespace {

// A key name, in small letters, and its key.
struct NamedKey {
  std::string_view name;
  KeyCode code;
};

// Names stand in small letters because the lowered input is compared with them. The size must
// equal the number of entries: a spare one would have an empty name and match empty input.
constexpr std::array<NamedKey, 29> NamedKeys = {{
    {"enter", KeyEnter},   {"esc", KeyEsc},    {"tab", KeyTab},     {"s-tab", KeyShiftTab},
    {"bs", KeyBackspace},  {"left", KeyLeft},  {"right", KeyRight}, {"up", KeyUp},
    {"down", KeyDown},     {"home", KeyHome},  {"end", KeyEnd},     {"pgup", KeyPageUp},
    {"pgdn", KeyPageDown}, {"ins", KeyInsert}, {"del", KeyDelete},  {"f1", KeyF1},
    {"f2", 0x3C00},        {"f3", 0x3D00},     {"f4", 0x3E00},      {"f5", 0x3F00},
    {"f6", 0x4000},        {"f7", 0x4100},     {"f8", 0x4200},      {"f9", 0x4300},
    {"f10", 0x4400},       {"f11", KeyF11},    {"f12", KeyF12},     {"c-c", KeyBreak},
    {"lt", 0x003C},
}};

// The name in small ASCII letters; a byte of the upper half is left as it is, never widened
// through a signed char.
std::string lower_case(std::string_view text) {
  std::string lowered;
  for (char c : text) {
    const auto byte = static_cast<Byte>(c);
    lowered.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : c);
  }
  return lowered;
}

// "0x" and one to four hexadecimal digits.
bool parse_key_number(const std::string& lowered, KeyCode& code) {
  // Three to six characters leave one to four digits, so the value cannot exceed 0xFFFF.
  if (lowered.size() < 3 || lowered.size() > 6 || lowered.compare(0, 2, "0x") != 0) return false;
  unsigned value = 0;
  for (std::size_t i = 2; i < lowered.size(); ++i) {
    const char c = lowered[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else
      return false;
    // "0x3b00" grows as 3, 59, 944, 15104, which is 0x3B00.
    value = value * 16 + digit;
  }
  code = static_cast<KeyCode>(value);
  return true;
}

}  // namespace

bool key_of_name(std::string_view name, KeyCode& code) {
  const std::string lowered = lower_case(name);
  for (const NamedKey& key : NamedKeys) {
    if (lowered == key.name) {
      code = key.code;
      return true;
    }
  }
  return parse_key_number(lowered, code);
}

bool key_of_bracketed_name(std::string_view text, KeyCode& code) {
  // The length test comes first, so front and back are never asked of an empty text; it also
  // refuses "<>".
  if (text.size() < 3 || text.front() != '<' || text.back() != '>') return false;
  return key_of_name(text.substr(1, text.size() - 2), code);
}
