#pragma once
// The key codes of a PC keyboard that the system names: a character key gives its code, an
// extended key its scan code x 256 with a zero low byte.

#include "base/bytes.h"

// Character keys.
inline constexpr KeyCode KeyBreak = 0x0003;  // Ctrl-C: ends the run at once
inline constexpr KeyCode KeyBackspace = 0x0008;
inline constexpr KeyCode KeyTab = 0x0009;
inline constexpr KeyCode KeyEnter = 0x000D;
inline constexpr KeyCode KeyEsc = 0x001B;
inline constexpr KeyCode KeySpace = 0x0020;
inline constexpr KeyCode KeyA = 0x0041;  // Abort
inline constexpr KeyCode KeyC = 0x0043;  // Continue
inline constexpr KeyCode KeyE = 0x0045;  // End the linking
inline constexpr KeyCode KeyN = 0x004E;  // No
inline constexpr KeyCode KeyY = 0x0059;  // Yes

// Extended keys.
inline constexpr KeyCode KeyShiftTab = 0x0F00;
inline constexpr KeyCode KeyF1 = 0x3B00;  // F1 to F10 follow one scan code apart
inline constexpr KeyCode KeyHome = 0x4700;
inline constexpr KeyCode KeyUp = 0x4800;
inline constexpr KeyCode KeyPageUp = 0x4900;
inline constexpr KeyCode KeyLeft = 0x4B00;
inline constexpr KeyCode KeyRight = 0x4D00;
inline constexpr KeyCode KeyEnd = 0x4F00;
inline constexpr KeyCode KeyDown = 0x5000;
inline constexpr KeyCode KeyPageDown = 0x5100;
inline constexpr KeyCode KeyInsert = 0x5200;
inline constexpr KeyCode KeyDelete = 0x5300;
inline constexpr KeyCode KeyF11 = 0x8500;
inline constexpr KeyCode KeyF12 = 0x8600;
