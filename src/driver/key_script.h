#pragma once
// Key scripts: the keys of a scripted run, one byte a key, with <NAME> for keys that are no byte.

#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

/// Turns a key script into its keys. Every byte is one key except LF and CR, which are skipped;
/// "<NAME>" names a key by one of the key names (key_of_name: Enter Esc Tab S-Tab BS Left Right
/// Up Down Home End PgUp PgDn Ins Del F1..F12 C-c lt 0xNNNN, not case-sensitive). False, with a
/// one-line message in error, for an unknown name or a "<" left open.
bool parse_key_script(std::string_view script, std::vector<KeyCode>& keys, std::string& error);
