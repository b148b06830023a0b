#pragma once
// The Windows settings file WIN.INI and the library directory slots.

#include <cstdint>

#include "dos/dos_streams.h"
#include "run/state.h"

// Whether the settings gave a symbol-library directory, with the 1 and 0 that say so.
enum class SymbolsSetting : std::int16_t { Absent = 0, Given = 1 };

/// Asks for the Windows directory, reads its settings and fills LibraryDirectories, asking for
/// the library directory when the settings name none.
void set_up_directories(ProgramState& state);
/// Given when WIN.INI in the directory gave a symbol-library directory; Absent otherwise.
SymbolsSetting read_windows_settings(ProgramState& state, const Byte* directory);
/// Scans the [V&S] section of an open WIN.INI into slots 1 and 2; Given when slot 1 holds one.
SymbolsSetting parse_settings(ProgramState& state, DosStream& stream);
