#pragma once
// The library files DLIBn.VSL that lie in the library directories, and the symbols of each, read
// as linking reads them but without any screen.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "run/state.h"

inline constexpr int HighestLibraryId = 127;

// One library id and the file that serves it: the first DLIBn.VSL in the order the distribution
// searches the directories (the index's own slot, then slots 0 to 3).
struct LibraryFile {
  int slot = -1;     // -1: in no library directory
  std::string path;  // its DOS path, code page 437
  // symbols[i]: the symbol number of record i, for the records read before any problem.
  std::vector<std::uint16_t> symbols;
  std::size_t listed = 0;  // the number of symbols its record table lists
  std::string problem;     // empty, or why linking it would fail (code page 437)
};

// What the library directories hold: a file for each id that has one, and the directories that
// could not be looked into.
struct LibraryFiles {
  std::array<LibraryFile, HighestLibraryId + 1> by_id;  // [0] is never used
  std::vector<std::string> unreadable_directories;      // DOS paths whose names could not be read
};

/// The slots in the order the distribution searches them: the index's own slot first, then the
/// non-empty slots 0 to 3.
std::vector<std::uint16_t> search_order(const ProgramState& state, std::uint16_t index_slot);
/// Finds every DLIBn.VSL (n from 1 to 127, as the catalogue names them) in the library
/// directories and reads each one's record table and symbol numbers. A directory that the host
/// cannot find counts as empty; one it finds but cannot list is named in unreadable_directories.
void find_library_files(ProgramState& state, std::uint16_t index_slot, LibraryFiles& files);
/// Whether a file of that name exists in the directory, though it may fail to open: the host is
/// asked twice before the answer is no, so that one passing failure is never taken for absence.
bool file_exists_in_dir(DosDrives& drives, const Byte* directory, const Byte* name);
