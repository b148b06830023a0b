#pragma once
// A source of keys that the in-memory display asks at each key wait, in place of its queue, so
// that the answer can depend on the screen that is really there.

#include "base/key_codes.h"
#include "screen/display.h"

// Answers key waits one at a time.
struct KeySource {
  virtual ~KeySource() = default;
  /// The key for the wait now under way; awaited is what the console said it waits for. May
  /// throw ProgramEnd to end the run at once.
  virtual KeyCode next_key(Awaited awaited) = 0;
};
