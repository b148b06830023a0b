#pragma once
// The IBM PC glyphs of code page 437, for showing the system's bytes on a modern terminal.

#include <string>

#include "base/bytes.h"

/// The Unicode character that shows a code page 437 byte (0x00 shows as a blank).
char32_t cp437_glyph(Byte code);
/// Appends the UTF-8 form of the glyph of a code page 437 byte.
void append_cp437_utf8(std::string& out, Byte code);
/// The code page 437 byte that shows a Unicode character, or -1 when there is none.
int cp437_code_of(char32_t character);
