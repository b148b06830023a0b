#include "driver/entry.h"
// Placeholder until this part is built.
int program_main(ProgramState&) { return 0; }
std::uint16_t allocate_buffers(ProgramState&) { return 0; }
void reset_state(ProgramState&) {}
std::uint16_t started_from_floppy(ProgramState&) { return 1; }
void install_disk_error_handler(ProgramState&) {}
void restore_disk_error_handler(ProgramState&) {}
std::size_t estimate_free_blocks() { return 8; }
