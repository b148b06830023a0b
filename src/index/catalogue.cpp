#include "index/catalogue.h"
// Placeholder until this part is built.
void collect_catalogue(ProgramState&) {}
void sort_catalogue(ProgramState&) {}
std::int16_t find_next_library_dir(ProgramState&, std::uint16_t, KeyCode& reply) { reply = 0x43; return -2; }
KeyCode distribute_index(ProgramState&, std::uint16_t) { return 0x43; }
