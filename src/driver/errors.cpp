#include "driver/errors.h"
// Placeholder until this part is built.
const Byte* error_message(int) { return cp437(""); }
void report_error(ProgramState&, int) {}
void report_not_library_disk(ProgramState&, const Byte*) {}
