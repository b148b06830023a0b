#include "console/screens.h"
// Placeholder until this part is built.
const Byte* screen_template(int) { return cp437("\r"); }
void show_screen(ProgramState&, int, std::initializer_list<const Byte*>) {}
KeyCode get_key(ProgramState& state, std::uint16_t) { return state.display.wait_key(true); }
