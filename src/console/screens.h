#pragma once
// The twelve full-screen templates and the key read with its abort confirmation.

#include <cstdint>
#include <initializer_list>

#include "base/screen_numbers.h"
#include "run/state.h"

inline constexpr int ScreenCount = 12;

// What get_key gives for an abort that the user declined with N.
inline constexpr KeyCode AbortDeclined = 0;

/// Template k of the screen table, a zero-terminated code page 437 text.
const Byte* screen_template(ScreenNumber k);
/// Clears the screen and prints template k from the top-left corner, each placeholder replaced
/// by the next argument.
void show_screen(ProgramState& state, ScreenNumber k,
                 std::initializer_list<const Byte*> arguments = {});
/// Reads a key. With confirm_abort set, A (either case) asks "Are you sure..." on row 24: Y gives
/// 0x41, N blanks the question and gives AbortDeclined. Otherwise the key exactly as read.
KeyCode get_key(ProgramState& state, bool confirm_abort);
