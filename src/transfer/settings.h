#pragma once
// The Windows settings file WIN.INI and the library directory slots.

#include <cstdint>

#include "dos/dos_streams.h"
#include "run/state.h"

/// Asks for the Windows directory, reads its settings and fills LibraryDirectories, asking for
/// the library directory when the settings name none.
void set_up_directories(ProgramState& state);
/// 1 when WIN.INI in the directory gave a symbol-library directory; 0 otherwise.
std::int16_t read_windows_settings(ProgramState& state, const Byte* directory);
/// Scans the [V&S] section of an open WIN.INI into slots 1 and 2; 1 when slot 1 holds one.
std::int16_t parse_settings(ProgramState& state, DosStream& stream);
