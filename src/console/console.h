#pragma once
// Console primitives: the cursor record, text output with its control bytes, and key input.

#include <cstdint>

#include "base/key_codes.h"
#include "run/state.h"

// Placeholder bytes: any byte from this one up stops write_text.
inline constexpr Byte PlaceholderStart = 0xFD;
inline constexpr Byte Placeholder = 0xFE;
inline constexpr Byte CarriageReturn = 0x0D;
inline constexpr Byte Bell = 0x07;
inline constexpr Byte BackSpace = 0x08;

// Whether a drive, or the drive a path starts with, is a diskette drive (A: or B:); the values
// are the 1 and 0 that the checks give.
enum class DriveKind : std::uint16_t { NotFloppy = 0, Floppy = 1 };

/// Wraps the position (column above 79 goes to column 0 of the next row, row above 24 to row
/// 0), records it and moves the hardware cursor there.
void set_cursor(ProgramState& state, std::int16_t column, std::int16_t row);
/// Blanks all 25 rows with attribute 0x0F; the cursor does not move.
void clear_screen(ProgramState& state);
/// Writes one character (low byte) with the effective attribute at the cursor, which stays.
void put_cell(ProgramState& state, std::uint16_t character);
/// Draws a zero-terminated text from the recorded position, handling CR, BEL and BS; stops at
/// the end or behind a placeholder byte and returns where it stopped.
const Byte* write_text(ProgramState& state, const Byte* text);
/// Discards typed-ahead keys and waits for one key, without echo; the display is told first
/// what the key is awaited for.
KeyCode read_key(ProgramState& state, Awaited awaited = Awaited::Key);
/// The same for a key of the path field: the display is told first the text the field shows,
/// the first length bytes of text.
KeyCode read_path_key(ProgramState& state, const Byte* text, std::size_t length);
/// Tells the display that the symbols of the library file (such as "DLIB5.VSL") are being
/// linked now.
void tell_linking(ProgramState& state, const Byte* name);
/// Maps a..z to A..Z; every other value unchanged.
KeyCode upcase_key(KeyCode key);
/// Hides the cursor; the first call detects a monochrome adapter and saves the cursor shape.
void hide_cursor(ProgramState& state);
/// Sets the cursor shape back to the saved one.
void restore_cursor(ProgramState& state);
/// The current DOS drive, 0 = A:.
std::uint16_t current_drive(ProgramState& state);
