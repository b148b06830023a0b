#pragma once
// The installation sequence: directories, index, one diskette after another, distribution.

#include <cstdint>

#include "run/state.h"

/// 14 blanks, "Press  C  to Continue", CR.
extern const Byte* const PROMPT_CONTINUE_LINE;
/// The E line and the A line, each with 14 blanks in front and a CR behind.
extern const Byte* const PROMPT_END_LINES;
/// The A line alone.
extern const Byte* const PROMPT_ABORT_LINE;

/// The whole installation after the menu key; Aborted when aborted or failed, else the outcome
/// of the distribution.
Outcome run_installation(ProgramState& state);
/// Shows the diskette prompt for a diskette and waits for A, C or E (E only when end_lines is not
/// empty). Inserts the next diskette of the drive's stack first.
KeyCode prompt_diskette(ProgramState& state, const Byte* description, const Byte* drive,
                        const Byte* end_lines);
