#pragma once
// Pictures of the drives at work, with their busy indicators.

#include <cstdint>

#include "console/console.h"
#include "run/state.h"

// The pictures of the drives, by the selector that draws each; any other selector draws the two
// drives as well.
enum class ActivityPicture : std::uint16_t { Floppy = 0, FixedDisk = 1, TwoDrives = 3 };

// The first cell of a busy indicator in its picture; a fixed disk's indicator is two cells wide.
struct IndicatorPosition {
  std::int16_t column;
  std::int16_t row;
};
inline constexpr IndicatorPosition FloppyIndicator{51, 11};             // the floppy picture
inline constexpr IndicatorPosition FixedDiskIndicator{28, 14};          // the fixed-disk picture
inline constexpr IndicatorPosition TwoDriveFloppyIndicator{32, 11};     // two drives, left
inline constexpr IndicatorPosition TwoDriveFixedDiskIndicator{48, 14};  // two drives, right

/// The six rows of the floppy picture, each ending with CR, as the diskette prompt shows it.
const Byte* floppy_picture();
/// Draws the picture from column 0, row 10: the floppy, the fixed disk, or for any other
/// selector the two drives.
void draw_activity_box(ProgramState& state, ActivityPicture selector);
/// Switches an indicator on (full blocks): two cells when wide.
void indicator_on(ProgramState& state, std::int16_t column, std::int16_t row, bool wide);
/// Switches an indicator off (light shade): two cells when wide.
void indicator_off(ProgramState& state, std::int16_t column, std::int16_t row, bool wide);
/// Floppy when the path's first byte is A, B, a or b; NotFloppy otherwise.
DriveKind is_floppy_path(const Byte* path);
