#include "transfer/manifest.h"
// Placeholder until this part is built.
std::int16_t read_manifest(ProgramState&, const Byte*) { return -1; }
