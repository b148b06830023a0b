#include "driver/installation.h"
// Placeholder until this part is built.
const Byte* const PROMPT_CONTINUE_LINE = cp437("");
const Byte* const PROMPT_END_LINES = cp437("");
const Byte* const PROMPT_ABORT_LINE = cp437("");
KeyCode run_installation(ProgramState&) { return 0x43; }
KeyCode prompt_diskette(ProgramState&, const Byte*, const Byte*, const Byte*) { return 0x41; }
