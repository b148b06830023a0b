#pragma once
// The diskette's manifest LIBGRAFT.DAT: which library files it holds and their descriptions.

#include <cstdint>

#include "driver/state.h"

/// Reads LIBGRAFT.DAT of the directory into Manifest; 0, or -1 (Manifest unchanged) when it
/// cannot be opened or cannot be read.
std::int16_t read_manifest(ProgramState& state, const Byte* directory);
