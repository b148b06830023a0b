#include "host/cp437.h"
// Placeholder until this part is built.
char32_t cp437_glyph(Byte code) { return code == 0 ? U' ' : code; }
void append_cp437_utf8(std::string& out, Byte code) { out.push_back(static_cast<char>(code < 0x80 && code > 0 ? code : 0x3F)); }
int cp437_code_of(char32_t) { return -1; }
