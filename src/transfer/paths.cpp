#include "transfer/paths.h"
// Placeholder until this part is built.
int join_path(Byte* destination, const Byte*, const Byte*) { destination[0] = 0; return 0; }
StreamPointer open_in_dir(ProgramState&, const Byte*, const Byte*, const char*) { return nullptr; }
int open_raw_in_dir(ProgramState&, const Byte*, const Byte*, int) { return -1; }
