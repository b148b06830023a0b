#include "driver/key_script.h"

#include <array>
#include <cctype>

#include "base/key_codes.h"

namespace {

struct NamedKey {
  const char* name;
  KeyCode code;
};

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

std::string lower_case(std::string_view text) {
  std::string lowered;
  for (char c : text)
    lowered.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lowered;
}

// "0x" and one to four hexadecimal digits.
bool parse_key_number(const std::string& lowered, KeyCode& code) {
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
    value = value * 16 + digit;
  }
  code = static_cast<KeyCode>(value);
  return true;
}

bool parse_key_name(std::string_view name, KeyCode& code) {
  const std::string lowered = lower_case(name);
  for (const NamedKey& key : NamedKeys) {
    if (lowered == key.name) {
      code = key.code;
      return true;
    }
  }
  return parse_key_number(lowered, code);
}

}  // namespace

bool parse_key_script(std::string_view script, std::vector<KeyCode>& keys, std::string& error) {
  keys.clear();
  std::size_t i = 0;
  while (i < script.size()) {
    const auto byte = static_cast<unsigned char>(script[i]);
    if (byte == '\n' || byte == '\r') {
      ++i;
      continue;
    }
    if (byte != '<') {
      keys.push_back(byte);
      ++i;
      continue;
    }
    // A name never spans lines. Only the bytes up to the ">" are looked at, so that checking a
    // long line of names takes time in proportion to its length.
    const std::size_t close = script.find('>', i + 1);
    const std::string_view name =
        close == std::string_view::npos ? std::string_view() : script.substr(i + 1, close - i - 1);
    if (close == std::string_view::npos || name.find_first_of("\r\n") != std::string_view::npos) {
      error = "unclosed '<' at byte " + std::to_string(i + 1) + " of the key script";
      return false;
    }
    KeyCode code = 0;
    if (!parse_key_name(name, code)) {
      error = "unknown key name '<" + std::string(name) + ">' in the key script";
      return false;
    }
    keys.push_back(code);
    i = close + 1;
  }
  return true;
}
