/*
 * Runs parse_key_script over two tables, one of scripts that must give exact key codes and one of
 * scripts that must be refused. Each row runs under its name as a trace, so a failure tells which
 * script caused it.
 */
#include "driver/key_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ScriptCase {
  const char* name;
  std::string script;
  // A plain byte is its own code, so 'A' gives 0x41, while a key without a character has a zero
  // low byte, as <Left> gives 0x4B00.
  std::vector<KeyCode> keys;
};

// The high-byte row fails if a byte is widened as a signed char, since 0x81 would then turn
// negative.
const ScriptCase GOOD_SCRIPTS[] = {
    {"empty", "", {}},
    {"plain bytes", "Ay", {0x41, 0x79}},
    {"line feeds and carriage returns skipped", "A\nY\r\n\r", {0x41, 0x59}},
    {"a blank is a key", "A Y", {0x41, 0x20, 0x59}},
    {"a high byte is its code page 437 key", "\x81\xFF", {0x81, 0xFF}},
    {"editing and cursor names",
     "<Enter><Esc><Tab><S-Tab><BS><Left><Right><Up><Down><Home><End><PgUp><PgDn><Ins><Del>",
     {0x000D, 0x001B, 0x0009, 0x0F00, 0x0008, 0x4B00, 0x4D00, 0x4800, 0x5000, 0x4700, 0x4F00,
      0x4900, 0x5100, 0x5200, 0x5300}},
    {"function keys",
     "<F1><F2><F3><F4><F5><F6><F7><F8><F9><F10><F11><F12>",
     {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00, 0x4000, 0x4100, 0x4200, 0x4300, 0x4400, 0x8500,
      0x8600}},
    {"names are not case-sensitive",
     "<ENTER><enter><eNtEr><s-TAB><pgdn><c-C>",
     {0x000D, 0x000D, 0x000D, 0x0F00, 0x5100, 0x0003}},
    {"the break", "A<C-c>", {0x41, 0x0003}},
    {"a literal less-than sign", "<lt>x<LT>", {0x3C, 0x78, 0x3C}},
    {"a closing bracket alone is a key", ">", {0x3E}},
    {"key numbers", "<0x4B00><0x0041><0xffff><0x0>", {0x4B00, 0x0041, 0xFFFF, 0x0000}},
    {"names between lines",
     "A\n<Enter>\nC:\\LIB<Enter>\n",
     {0x41, 0x0D, 0x43, 0x3A, 0x5C, 0x4C, 0x49, 0x42, 0x0D}},
};

TEST(KeyScript, KeysOfGoodScripts) {
  for (const ScriptCase& c : GOOD_SCRIPTS) {
    SCOPED_TRACE(c.name);
    // Starts with a stale key, so a parser that appends instead of replacing fails, even on the
    // empty script.
    std::vector<KeyCode> keys = {0x1234};
    std::string error;
    ASSERT_TRUE(parse_key_script(c.script, keys, error)) << error;
    EXPECT_EQ(keys, c.keys);
  }
}

struct BadScript {
  const char* name;
  std::string script;
  const char* message_names;  // the words of the message that name the problem
};

// Positions count from 1: in the last row <Enter> fills bytes 1 to 7, so the unclosed '<' is at
// byte 8.
const BadScript BAD_SCRIPTS[] = {
    {"unknown name", "A<Return>", "<Return>"},
    {"empty name", "<>", "<>"},
    {"F13 is no key", "<F13>", "<F13>"},
    {"key number too long", "<0x12345>", "<0x12345>"},
    {"key number not hexadecimal", "<0x12G4>", "<0x12G4>"},
    {"key number without digits", "<0x>", "<0x>"},
    {"unclosed at the end", "AY<Enter", "unclosed"},
    {"unclosed before a line end", "<Enter\n>", "unclosed"},
    {"a lone less-than sign", "a<b", "unclosed"},
    {"unclosed before a carriage return, after names", "<Enter><Esc\r\n<Tab>",
     "unclosed '<' at byte 8"},
};

TEST(KeyScript, BadScriptsAreRefusedWithAMessageNamingTheProblem) {
  for (const BadScript& c : BAD_SCRIPTS) {
    SCOPED_TRACE(c.name);
    std::vector<KeyCode> keys;
    std::string error;
    EXPECT_FALSE(parse_key_script(c.script, keys, error));
    EXPECT_NE(error.find(c.message_names), std::string::npos) << error;
    // Matters for a script such as "<Enter\n>", whose line feed must not be quoted raw.
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
  }
}

}  // namespace
