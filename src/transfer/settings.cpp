#include "transfer/settings.h"
// Placeholder until this part is built.
void set_up_directories(ProgramState&) {}
std::int16_t read_windows_settings(ProgramState&, const Byte*) { return 0; }
std::int16_t parse_settings(ProgramState&, DosStream&) { return 0; }
