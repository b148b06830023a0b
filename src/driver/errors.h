#pragma once
// The error screens and the table of fourteen fixed 74-byte messages.

#include "driver/state.h"

inline constexpr int ErrorMessageCount = 14;
inline constexpr int ErrorMessageBytes = 74;

/// Message n of the table (0 to 13), a zero-terminated text in its 74-byte record.
const Byte* error_message(int n);
/// Shows screen 4 with message n, parks the cursor at column 0, row 20 and waits for any key.
void report_error(ProgramState& state, int number);
/// Shows screen 11 naming the drive text (such as "A:") and waits for any key.
void report_not_library_disk(ProgramState& state, const Byte* drive);
