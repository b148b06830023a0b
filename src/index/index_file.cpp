#include "index/index_file.h"
// Placeholder until this part is built.
std::uint16_t index_word(const ProgramState&, std::size_t) { return 0; }
void set_index_word(ProgramState&, std::size_t, std::uint16_t) {}
std::int16_t find_index(ProgramState&, const Byte*) { return -1; }
std::int16_t load_index(ProgramState&, std::uint16_t) { return 0; }
std::size_t read_with_activity(ProgramState&, Byte*, std::size_t, std::size_t, DosStream&, const Byte*) { return 0; }
std::int16_t write_index(ProgramState&, std::uint16_t) { return 0; }
void bump_update_counter(ProgramState&) {}
void stamp_header(ProgramState&) {}
void library_title(const ProgramState&, int, Byte* title) { title[0] = 0; }
