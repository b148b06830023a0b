#pragma once
// Fuzz entry for the settings reader: the input is WIN.INI, opened as DOS text and scanned.
// The slots must stay terminated, the values in capitals, slots 0 and 3 untouched, and the
// result must say whether slot 1 holds a directory.

#include <string>

#include "dos/dos_streams.h"
#include "fuzz_harness.h"
#include "transfer/settings.h"

namespace fuzz {

/// Scans the input as WIN.INI; the empty text when all is well, else the problem.
inline std::string fuzz_settings(const std::uint8_t* data, std::size_t size) {
  install_fixture::ScratchDirectory scratch;
  install_fixture::put_file(scratch.path + "/WIN.INI", input_bytes(data, size));
  TestProgram program(drive_map({{'A', scratch.path}}));
  ProgramState& state = *program.state;
  StreamPointer stream = open_dos_stream(*program.drives, "A:\\WIN.INI", "rt");
  if (!stream) return "WIN.INI could not be opened";
  const SymbolsSetting result = parse_settings(state, *stream);
  close_stream(stream);
  for (std::size_t slot = 0; slot < DirectorySlotCount; ++slot)
    if (!terminated(state.LibraryDirectories[slot].data(), DirectorySlotBytes))
      return "slot " + std::to_string(slot) + " is not terminated";
  if (state.LibraryDirectories[0][0] != 0 || state.LibraryDirectories[3][0] != 0)
    return "slot 0 or 3 was filled";
  for (std::size_t slot : {1u, 2u})
    for (Byte character : state.LibraryDirectories[slot]) {
      if (character == 0) break;
      if (character >= 'a' && character <= 'z')
        return "slot " + std::to_string(slot) + " holds a small letter";
      if (character == ' ' || character == '\t' || character == ';' || character == '\n')
        return "slot " + std::to_string(slot) + " holds a separator";
    }
  if ((result == SymbolsSetting::Given) != (state.LibraryDirectories[1][0] != 0))
    return "the result does not tell whether slot 1 holds a directory";
  return {};
}

}  // namespace fuzz
