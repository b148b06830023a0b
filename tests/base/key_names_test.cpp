// The key names that key scripts and plain-line answers share.

#include "base/key_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One name and its expected outcome, used for both bare and bracketed names.
struct NameCase {
  const char* name;
  std::string text;
  bool known;
  KeyCode code;  // when known
};

// A key without a character has its scan code in the high byte and 0 in the low byte, as Left is
// 0x4B00; a key with one has the character code, as Esc is 0x001B. Letter case does not count. A
// number behind 0x gives its own value, but no digits at all or five of them make the name
// unknown.
TEST(KeyNames, EveryNameGivesTheKeyOfThePcKeyboard) {
  const NameCase cases[] = {
      {"Enter", "Enter", true, 0x000D},
      {"Esc", "Esc", true, 0x001B},
      {"Tab", "Tab", true, 0x0009},
      {"Shift-Tab", "S-Tab", true, 0x0F00},
      {"Backspace", "BS", true, 0x0008},
      {"Left", "Left", true, 0x4B00},
      {"Right", "Right", true, 0x4D00},
      {"Up", "Up", true, 0x4800},
      {"Down", "Down", true, 0x5000},
      {"Home", "Home", true, 0x4700},
      {"End", "End", true, 0x4F00},
      {"PgUp", "PgUp", true, 0x4900},
      {"PgDn", "PgDn", true, 0x5100},
      {"Ins", "Ins", true, 0x5200},
      {"Del", "Del", true, 0x5300},
      {"F1", "F1", true, 0x3B00},
      {"F5", "F5", true, 0x3F00},
      {"F10", "F10", true, 0x4400},
      {"F11", "F11", true, 0x8500},
      {"F12", "F12", true, 0x8600},
      {"the break", "C-c", true, 0x0003},
      {"a literal less-than sign", "lt", true, 0x003C},
      {"capitals", "ESC", true, 0x001B},
      {"mixed case", "pGdN", true, 0x5100},
      {"a key number", "0x4b00", true, 0x4B00},
      {"a key number of one digit", "0X7", true, 0x0007},
      {"the highest key number", "0xFFFF", true, 0xFFFF},
      {"empty", "", false, 0},
      {"F13 is no key", "F13", false, 0},
      {"F0 is no key", "F0", false, 0},
      {"a name with a blank", "Esc ", false, 0},
      {"five digits", "0x12345", false, 0},
      {"no digits", "0x", false, 0},
      {"not hexadecimal", "0x12g4", false, 0},
      {"a byte of the upper half", "Esc\xC9", false, 0},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // No row expects this start value, so a call that returns true without storing a code fails.
    KeyCode code = 0x1234;
    EXPECT_EQ(key_of_name(c.text, code), c.known);
    // For an unknown name only the false result is checked; what the call leaves in code is not
    // fixed here.
    if (c.known) {
      EXPECT_EQ(code, c.code);
    }
  }
}

// One character outside the brackets, even a blank, makes the text unknown. A lone "<" is unknown
// too, which is why the sign itself is written <lt>.
TEST(KeyNames, ABracketedNameIsKnownOnlyWhenTheWholeTextIsIt) {
  const NameCase cases[] = {
      {"a name in brackets", "<Esc>", true, 0x001B},
      {"a key number in brackets", "<0x4700>", true, 0x4700},
      {"the less-than sign", "<lt>", true, 0x003C},
      {"no brackets", "Esc", false, 0},
      {"text behind", "<Esc>x", false, 0},
      {"text before", "x<Esc>", false, 0},
      {"a blank behind", "<Esc> ", false, 0},
      {"two names", "<Esc><Esc>", false, 0},
      {"an unknown name", "<Return>", false, 0},
      {"empty brackets", "<>", false, 0},
      {"an opening bracket alone", "<", false, 0},
      {"a closing bracket alone", ">", false, 0},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set afresh for each row, so that the code of the row before cannot pass for this one's.
    KeyCode code = 0x1234;
    EXPECT_EQ(key_of_bracketed_name(c.text, code), c.known);
    if (c.known) {
      EXPECT_EQ(code, c.code);
    }
  }
}

}  // namespace
