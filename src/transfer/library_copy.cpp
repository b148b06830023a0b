#include "transfer/library_copy.h"
// Placeholder until this part is built.
std::int16_t copy_libraries(ProgramState&, const Byte*, std::uint16_t) { return 0; }
void copy_file_time(ProgramState&, const Byte*, const Byte*, DosStream&) {}
