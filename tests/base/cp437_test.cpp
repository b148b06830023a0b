/*
 * Checks the mapping between code page 437 bytes and Unicode characters in both directions, and
 * the UTF-8 text made from a byte. A table of samples pins chosen codes to a glyph and its encoded
 * bytes, while two loops run over ranges of codes without a table. The last tests go from
 * character to code: a character with no code gives -1, and the blank, which both 0x00 and 0x20
 * show, gives 0x20.
 */
#include "base/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct GlyphCase {
  const char* name;
  Byte code;
  char32_t glyph;
  const char* utf8;
};

// Glyphs from every part of the table, with their UTF-8 forms of one, two and three bytes.
const GlyphCase GLYPHS[] = {
    {"NUL shows as a blank", 0x00, U' ', " "},
    {"white smiling face", 0x01, U'\u263A', "\xE2\x98\xBA"},
    {"bullet", 0x07, U'\u2022', "\xE2\x80\xA2"},
    {"inverse white circle for LF", 0x0A, U'\u25D9', "\xE2\x97\x99"},
    {"eighth note for CR", 0x0D, U'\u266A', "\xE2\x99\xAA"},
    {"left-pointing pointer", 0x11, U'\u25C4', "\xE2\x97\x84"},
    {"section sign", 0x15, U'\u00A7', "\xC2\xA7"},
    {"down-pointing triangle", 0x1F, U'\u25BC', "\xE2\x96\xBC"},
    {"blank", 0x20, U' ', " "},
    {"letter A", 0x41, U'A', "A"},
    {"tilde", 0x7E, U'~', "~"},
    {"house", 0x7F, U'\u2302', "\xE2\x8C\x82"},
    {"C cedilla", 0x80, U'\u00C7', "\xC3\x87"},
    {"peseta", 0x9E, U'\u20A7', "\xE2\x82\xA7"},
    {"f with hook", 0x9F, U'\u0192', "\xC6\x92"},
    {"reversed not", 0xA9, U'\u2310', "\xE2\x8C\x90"},
    {"light shade", 0xB0, U'\u2591', "\xE2\x96\x91"},
    {"light vertical", 0xB3, U'\u2502', "\xE2\x94\x82"},
    {"light down and left", 0xBF, U'\u2510', "\xE2\x94\x90"},
    {"light horizontal", 0xC4, U'\u2500', "\xE2\x94\x80"},
    {"double horizontal", 0xCD, U'\u2550', "\xE2\x95\x90"},
    {"light up and left", 0xD9, U'\u2518', "\xE2\x94\x98"},
    {"full block", 0xDB, U'\u2588', "\xE2\x96\x88"},
    {"upper half block", 0xDF, U'\u2580', "\xE2\x96\x80"},
    {"alpha", 0xE0, U'\u03B1', "\xCE\xB1"},
    {"sharp s", 0xE1, U'\u00DF', "\xC3\x9F"},
    {"micro sign", 0xE6, U'\u00B5', "\xC2\xB5"},
    {"identical to", 0xF0, U'\u2261', "\xE2\x89\xA1"},
    {"degree", 0xF8, U'\u00B0', "\xC2\xB0"},
    {"black square", 0xFE, U'\u25A0', "\xE2\x96\xA0"},
    {"no-break space", 0xFF, U'\u00A0', "\xC2\xA0"},
};

TEST(Cp437, GlyphsAndTheirUtf8Forms) {
  for (const GlyphCase& c : GLYPHS) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cp437_glyph(c.code), c.glyph);
    // The x already in the string shows that the call appends: code 0x80 must leave x, C3, 87.
    std::string out = "x";
    append_cp437_utf8(out, c.code);
    EXPECT_EQ(out, std::string("x") + c.utf8);
  }
}

TEST(Cp437, EveryPrintableAsciiCodeIsItself) {
  // Stops before 0x7F, whose glyph is the house, U+2302, and not the character of the same number.
  for (int code = 0x20; code < 0x7F; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(cp437_glyph(static_cast<Byte>(code)), static_cast<char32_t>(code));
  }
}

TEST(Cp437, EveryCodeButNulHasItsOwnGlyphAndMapsBack) {
  // Starts at 1 because code 0 shares its blank with 0x20 and cannot map back to itself. Two codes
  // with one glyph would fail here, since a character maps back to a single code.
  for (int code = 1; code < 256; ++code) {
    SCOPED_TRACE(code);
    const char32_t glyph = cp437_glyph(static_cast<Byte>(code));
    EXPECT_EQ(cp437_code_of(glyph), code);
  }
}

TEST(Cp437, CharactersOutsideTheCodePageHaveNoCode) {
  // U+0000 belongs here because code 0 shows a blank, so no code stands for the NUL character.
  const char32_t outside[] = {U'\u20AC', U'\u00E3', U'\u4E2D', U'\U0001F600', U'\0'};
  for (char32_t character : outside) {
    SCOPED_TRACE(static_cast<unsigned>(character));
    EXPECT_EQ(cp437_code_of(character), -1);
  }
}

TEST(Cp437, ABlankIsTypedAsTheSpaceNotAsNul) {
  EXPECT_EQ(cp437_code_of(U' '), 0x20);
}

}  // namespace
