#pragma once
// The names of keys, as key scripts and plain-line answers write them between angle brackets:
// <Enter>, <F1>, <C-c> and the rest.

#include <string_view>

#include "base/bytes.h"

/// The key a name stands for, written without its angle brackets, in any case: Enter Esc Tab
/// S-Tab BS Left Right Up Down Home End PgUp PgDn Ins Del F1..F12, C-c (the break, 0x0003),
/// lt (a literal "<") and 0xNNNN (any key code, one to four hexadecimal digits). False for any
/// other name.
bool key_of_name(std::string_view name, KeyCode& code);
/// The key a text names when the whole text is "<NAME>" with a name key_of_name knows; false
/// for any other text.
bool key_of_bracketed_name(std::string_view text, KeyCode& code);
