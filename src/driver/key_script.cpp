#include "driver/key_script.h"

#include "base/key_names.h"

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
    if (!key_of_name(name, code)) {
      error = "unknown key name '<" + std::string(name) + ">' in the key script";
      return false;
    }
    keys.push_back(code);
    i = close + 1;
  }
  return true;
}
