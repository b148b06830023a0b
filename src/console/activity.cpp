#include "console/activity.h"
// Placeholder until this part is built.
const Byte* floppy_picture() { return cp437(""); }
void draw_activity_box(ProgramState&, std::uint16_t) {}
void indicator_on(ProgramState&, std::int16_t, std::int16_t, std::uint16_t) {}
void indicator_off(ProgramState&, std::int16_t, std::int16_t, std::uint16_t) {}
std::uint16_t is_floppy_path(const Byte*) { return 0; }
