#include "console/activity.h"

#include <array>
#include <initializer_list>

#include "console/console.h"

namespace {

// A run of one glyph repeated count times within a picture row.
struct Run {
  Byte glyph;
  int count;
};

// Room for six rows of at most 75 cells, each closed by CR, and the terminator.
inline constexpr std::size_t PictureBytes = 6 * 76 + 1;

// A picture as the zero-terminated text write_text draws.
struct PictureText {
  std::array<Byte, PictureBytes> bytes{};
};

// Lays out rows of runs as one text, a CR behind every row (the last one too).
constexpr PictureText make_picture(std::initializer_list<std::initializer_list<Run>> rows) {
  PictureText picture;
  std::size_t next = 0;
  for (const auto& row : rows) {
    for (const Run& run : row)
      for (int i = 0; i < run.count; ++i) picture.bytes[next++] = run.glyph;
    picture.bytes[next++] = CarriageReturn;
  }
  picture.bytes[next] = 0;
  return picture;
}

constexpr Byte Blank = 0x20;
constexpr Byte Line = 0xC4;        // single horizontal line
constexpr Byte Upright = 0xB3;     // single vertical line
constexpr Byte DoubleLine = 0xCD;  // double horizontal line
constexpr Byte Idle = 0xB0;        // light shade: an indicator switched off
constexpr Byte Busy = 0xDB;        // full block: an indicator switched on

// The diskette drive seen from the front; its indicator is at column 51 of row 11.
constexpr PictureText FLOPPY_PICTURE = make_picture({
    {{Blank, 23}, {0xDA, 1}, {Line, 30}, {0xBF, 1}},
    {{Blank, 23},
     {Upright, 1},
     {Blank, 11},
     {0xD5, 1},
     {DoubleLine, 7},
     {0xB8, 1},
     {Blank, 7},
     {Idle, 1},
     {Blank, 2},
     {Upright, 1}},
    {{Blank, 23}, {0xC3, 1}, {Line, 11}, {0xD9, 1}, {Blank, 7}, {0xC0, 1}, {Line, 10}, {0xB4, 1}},
    {{Blank, 23}, {0xC3, 1}, {Line, 11}, {0xBF, 1}, {Blank, 7}, {0xDA, 1}, {Line, 10}, {0xB4, 1}},
    {{Blank, 23},
     {Upright, 1},
     {Blank, 11},
     {0xD4, 1},
     {DoubleLine, 7},
     {0xBE, 1},
     {Blank, 10},
     {Upright, 1}},
    {{Blank, 23}, {0xC0, 1}, {Line, 30}, {0xD9, 1}},
});

// The fixed-disk drive seen from the front; its indicator is at columns 28 and 29 of row 14.
constexpr PictureText FIXED_DISK_PICTURE = make_picture({
    {{Blank, 23}, {0xDA, 1}, {Line, 30}, {0xBF, 1}},
    {{Blank, 23}, {Upright, 1}, {Blank, 30}, {Upright, 1}},
    {{Blank, 23}, {Upright, 1}, {Blank, 30}, {Upright, 1}},
    {{Blank, 23}, {0xC6, 1}, {DoubleLine, 30}, {0xB5, 1}},
    {{Blank, 23}, {0xC6, 1}, {DoubleLine, 4}, {Idle, 2}, {DoubleLine, 24}, {0xB5, 1}},
    {{Blank, 23}, {0xC0, 1}, {Line, 30}, {0xD9, 1}},
});

// Both drives side by side: the diskette drive at columns 5 to 36 with its indicator at column
// 32 of row 11, the fixed disk at columns 43 to 74 with its indicator at columns 48 and 49 of
// row 14.
constexpr PictureText TWO_DRIVE_PICTURE = make_picture({
    {{Blank, 5}, {0xDA, 1}, {Line, 30}, {0xBF, 1}, {Blank, 6}, {0xDA, 1}, {Line, 30}, {0xBF, 1}},
    {{Blank, 5},
     {Upright, 1},
     {Blank, 11},
     {0xD5, 1},
     {DoubleLine, 7},
     {0xB8, 1},
     {Blank, 6},
     {Idle, 1},
     {Blank, 3},
     {Upright, 1},
     {Blank, 6},
     {Upright, 1},
     {Blank, 30},
     {Upright, 1}},
    {{Blank, 5},
     {0xC3, 1},
     {Line, 11},
     {0xD9, 1},
     {Blank, 7},
     {0xC0, 1},
     {Line, 10},
     {0xB4, 1},
     {Blank, 6},
     {Upright, 1},
     {Blank, 30},
     {Upright, 1}},
    {{Blank, 5},
     {0xC3, 1},
     {Line, 11},
     {0xBF, 1},
     {Blank, 7},
     {0xDA, 1},
     {Line, 10},
     {0xB4, 1},
     {Blank, 6},
     {0xC6, 1},
     {DoubleLine, 30},
     {0xB5, 1}},
    {{Blank, 5},
     {Upright, 1},
     {Blank, 11},
     {0xD4, 1},
     {DoubleLine, 7},
     {0xBE, 1},
     {Blank, 10},
     {Upright, 1},
     {Blank, 6},
     {0xC6, 1},
     {DoubleLine, 4},
     {Idle, 2},
     {DoubleLine, 24},
     {0xB5, 1}},
    {{Blank, 5}, {0xC0, 1}, {Line, 30}, {0xD9, 1}, {Blank, 6}, {0xC0, 1}, {Line, 30}, {0xD9, 1}},
});

// Whether every row of the picture is the given number of cells wide and there are six rows.
constexpr bool rows_are(const PictureText& picture, int width) {
  int rows = 0;
  int cells = 0;
  for (std::size_t i = 0; picture.bytes[i] != 0; ++i) {
    if (picture.bytes[i] != CarriageReturn) {
      ++cells;
      continue;
    }
    if (cells != width) return false;
    cells = 0;
    ++rows;
  }
  return rows == 6 && cells == 0;
}
static_assert(rows_are(FLOPPY_PICTURE, 55));
static_assert(rows_are(FIXED_DISK_PICTURE, 55));
static_assert(rows_are(TWO_DRIVE_PICTURE, 75));

constexpr Byte INDICATOR_ON_NARROW[] = {Busy, 0};
constexpr Byte INDICATOR_ON_WIDE[] = {Busy, Busy, 0};
constexpr Byte INDICATOR_OFF_NARROW[] = {Idle, 0};
constexpr Byte INDICATOR_OFF_WIDE[] = {Idle, Idle, 0};

void draw_indicator(ProgramState& state, std::int16_t column, std::int16_t row,
                    const Byte* glyphs) {
  set_cursor(state, column, row);
  write_text(state, glyphs);
}

}  // namespace

const Byte* floppy_picture() {
  return FLOPPY_PICTURE.bytes.data();
}

void draw_activity_box(ProgramState& state, ActivityPicture selector) {
  const Byte* picture = TWO_DRIVE_PICTURE.bytes.data();
  if (selector == ActivityPicture::Floppy) picture = FLOPPY_PICTURE.bytes.data();
  if (selector == ActivityPicture::FixedDisk) picture = FIXED_DISK_PICTURE.bytes.data();
  set_cursor(state, 0, 10);
  write_text(state, picture);
}

void indicator_on(ProgramState& state, std::int16_t column, std::int16_t row, bool wide) {
  draw_indicator(state, column, row, wide ? INDICATOR_ON_WIDE : INDICATOR_ON_NARROW);
  // A drive's light must be seen while the drive works, even on a display that holds back its
  // output; the terminal display shows every other change, switching it off included, within
  // its update interval.
  state.display.present();
}

void indicator_off(ProgramState& state, std::int16_t column, std::int16_t row, bool wide) {
  draw_indicator(state, column, row, wide ? INDICATOR_OFF_WIDE : INDICATOR_OFF_NARROW);
}

DriveKind is_floppy_path(const Byte* path) {
  switch (path[0]) {
    case 'A':
    case 'B':
    case 'a':
    case 'b':
      return DriveKind::Floppy;
    default:
      return DriveKind::NotFloppy;
  }
}
