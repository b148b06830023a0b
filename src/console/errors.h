#pragma once
// The error screens, the table of fourteen fixed 74-byte messages, and what the run keeps of
// them for the line that names an abort on standard error.

#include <string>

#include "base/error_numbers.h"
#include "run/state.h"

inline constexpr int ErrorMessageCount = 14;
inline constexpr int ErrorMessageBytes = 74;

/// Message n of the table, a zero-terminated text in its 74-byte record.
const Byte* error_message(ErrorNumber n);
/// Shows the error screen with message n, parks the cursor at column 0, row 20 and waits for
/// any key.
void report_error(ProgramState& state, ErrorNumber number);
/// Shows the screen that the diskette is no library disk naming the drive text (such as "A:") and
/// waits for any key.
void report_not_library_disk(ProgramState& state, const Byte* drive);
/// Records that the user confirmed an abort.
void note_user_abort(ProgramState& state);
/// Records that the error in the index named a linked library file (such as "DLIB3.VSL") found
/// nowhere.
void note_library_not_found(ProgramState& state, const Byte* name);
/// The one line, without its line end, that names why a run was aborted: for an error screen
/// "libgraft: error #13: Destination disk is full." (the message's first sentence).
std::string abort_explanation(const AbortRecord& record);
