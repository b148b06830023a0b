// The in-memory display: what it says when a key is awaited and the key script has run out.

#include "screen/memory_display.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

constexpr std::uint16_t HiddenCursor = 0x2001;
constexpr std::uint16_t ShownCursor = 0x0607;

// Writes a text from a cell on, as the console does through the display.
void put(MemoryDisplay& display, int column, int row, const std::string& text) {
  // The cursor is placed anew for each cell, so the text does not depend on write_cell moving it.
  // An empty text writes nothing, which leaves row 24 untouched in the cases without a bottom row.
  for (std::size_t i = 0; i < text.size(); ++i) {
    display.move_cursor(column + static_cast<int>(i), row);
    display.write_cell(static_cast<Byte>(text[i]), 0x0F);
  }
}

// The line for standard error that a key wait on the empty queue ends the run with.
std::string spent_script_message(MemoryDisplay& display) {
  // The wait is meant to throw ProgramEnd; a key coming back is recorded as a failure, and the
  // empty string returned then fails the caller's comparison too.
  try {
    const KeyCode key = display.wait_key(true);
    ADD_FAILURE() << "the wait gave the key " << key;
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, 3);
    return end.message;
  }
  return {};
}

}  // namespace

// The message joins the wait's number, the quoted title and what was awaited. Only what was said
// through awaiting() makes the bottom row a question: the same text under Awaited::Key is not
// quoted.
TEST(MemoryDisplay, ASpentScriptNamesWhatTheConsoleSaidWasAwaited) {
  const std::string question = "Are you sure you want to abort (press Y or N)?";
  struct Case {
    const char* name;
    std::optional<Awaited> told;  // none: nothing said before the wait
    std::string bottom_row;
    std::uint16_t cursor_shape;
    std::string waited_for;
  } cases[] = {
      {"nothing said", std::nullopt, "", HiddenCursor, "waited for a key"},
      {"a key", Awaited::Key, "", HiddenCursor, "waited for a key"},
      {"the abort question", Awaited::AbortQuestion, question, HiddenCursor,
       "waited for the answer to \"" + question + "\""},
      {"the question is quoted as the bottom row shows it", Awaited::AbortQuestion,
       "   Continue (Y or N)?", HiddenCursor, "waited for the answer to \"Continue (Y or N)?\""},
      {"the question's text alone is no question", Awaited::Key, question, HiddenCursor,
       "waited for a key"},
      {"a key with the cursor shown is the path being typed", Awaited::Key, "", ShownCursor,
       "waited for the path being typed"},
      {"the path field, whatever the cursor", Awaited::PathField, "", HiddenCursor,
       "waited for the path being typed"},
      {"the question with the cursor shown", Awaited::AbortQuestion, question, ShownCursor,
       "waited for the answer to \"" + question + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new display for each case keeps the wait number at 1 and carries nothing said over from
    // the case before.
    MemoryDisplay display;
    put(display, 20, 0, "INSERT ANOTHER DISKETTE");
    // These digits share row 0 with the title, yet the expected message quotes the title without
    // them.
    put(display, 72, 0, "0007");
    put(display, 0, 24, c.bottom_row);
    display.set_cursor_shape(c.cursor_shape);
    if (c.told) display.awaiting(*c.told);
    EXPECT_EQ(spent_script_message(display),
              "libgraft: the key script ran out at key wait 1: \"INSERT ANOTHER DISKETTE\" " +
                  c.waited_for);
  }
}

// The question still stands on row 24 at the second wait, but the first wait has used up what was
// said, so the message falls back to "a key".
TEST(MemoryDisplay, WhatIsAwaitedIsSaidForOneWaitOnly) {
  MemoryDisplay display;
  display.set_cursor_shape(HiddenCursor);
  put(display, 0, 24, "Are you sure you want to abort (press Y or N)?");
  display.awaiting(Awaited::AbortQuestion);
  // Queued before the wait, this key is still returned although wait_key is passed true; that wait
  // counts, so the failing one is number 2.
  display.press('n');
  EXPECT_EQ(display.wait_key(true), 'n');
  EXPECT_EQ(spent_script_message(display),
            "libgraft: the key script ran out at key wait 2: a screen without a title waited for "
            "a key");
}
