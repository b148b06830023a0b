#pragma once
// The framed one-line input box in which the user edits a proposed directory path.

#include "base/screen_numbers.h"
#include "run/state.h"

inline constexpr int FieldRow = 19;
inline constexpr int FieldFirstColumn = 11;
inline constexpr int FieldLimitColumn = 63;  // typing is accepted left of this column
inline constexpr std::size_t FieldBytes = 54;

/// Shows directory screen k, the box and the proposed path, and lets the user edit the field
/// (at least 54 bytes) in place until Return.
void prompt_path(ProgramState& state, ScreenNumber k, Byte* field);
/// Draws the box on rows 18 to 21 and puts the cursor at column 11, row 19.
void draw_input_box(ProgramState& state);
/// The line editor with template recall; the cursor stands behind the proposed path.
void edit_field(ProgramState& state, Byte* field);
