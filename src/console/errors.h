#pragma once
// The error screens, the table of fourteen fixed 74-byte messages, and what the run keeps of
// them for the line that names an abort on standard error.

#include <string>

#include "run/state.h"

inline constexpr int ErrorMessageCount = 14;
inline constexpr int ErrorMessageBytes = 74;

/// Message n of the table (0 to 13), a zero-terminated text in its 74-byte record.
const Byte* error_message(int n);
/// Shows screen 4 with message n, parks the cursor at column 0, row 20 and waits for any key.
void report_error(ProgramState& state, int number);
/// Shows screen 11 naming the drive text (such as "A:") and waits for any key.
void report_not_library_disk(ProgramState& state, const Byte* drive);
/// Records that the user confirmed an abort.
void note_user_abort(ProgramState& state);
/// Records that screen 10 named a linked library file (such as "DLIB3.VSL") found nowhere.
void note_library_not_found(ProgramState& state, const Byte* name);
/// The one line, without its line end, that names why a run was aborted: for an error screen
/// "libgraft: error #13: Destination disk is full." (the message's first sentence).
std::string abort_explanation(const AbortRecord& record);
