#include "index/linking.h"
// Placeholder until this part is built.
std::int16_t link_diskette(ProgramState&, const Byte*, std::uint16_t) { return 0; }
int library_id_of(const Byte*) { return -1; }
void register_library(ProgramState&, const Byte*) {}
void assign_title(ProgramState&, const Byte*, const Byte*) {}
std::int16_t link_library_file(ProgramState&, const Byte*, const Byte*) { return 0; }
