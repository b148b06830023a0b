#pragma once
// Linking the libraries of a diskette into the index held in memory.

#include <cstdint>

#include "driver/state.h"

inline constexpr int SymbolRecordTableWords = 515;

/// Links every library of the diskette's manifest; 1, 0 after error #11, -1 after screen 11.
std::int16_t link_diskette(ProgramState& state, const Byte* drive, std::uint16_t slot);
/// The decimal number that starts at the name's first digit; -1 when the name has none.
int library_id_of(const Byte* name);
/// Enters the library in the catalogue and clears its old entries from the index.
void register_library(ProgramState& state, const Byte* name);
/// Gives the library the title number of the first title row equal to the description.
void assign_title(ProgramState& state, const Byte* name, const Byte* description);
/// Enters every symbol of the library file into the index, showing screen 8; 1 or 0.
std::int16_t link_library_file(ProgramState& state, const Byte* name, const Byte* directory);
