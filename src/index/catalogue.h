#pragma once
// The catalogue of linked libraries and the writing of the index into the library directories.

#include <cstdint>

#include "index/index_file.h"
#include "run/state.h"

// "DLIB", up to five digits, ".VSL" and the terminator.
inline constexpr std::size_t LibraryFileNameBytes = 4 + 5 + 4 + 1;

/// The file name of a library id: "DLIB", the id as "%d" formats it, ".VSL".
void library_file_name(std::uint16_t id, Byte (&name)[LibraryFileNameBytes]);

/// Adds every library that has an entry in the loaded index, in order of its lowest symbol.
void collect_catalogue(ProgramState& state);
/// Orders the used entries by title number, stably; untitled libraries first.
void sort_catalogue(ProgramState& state);
/// The slot of the next directory that is to receive the index, or NoFurtherDirectory; reply
/// becomes Completed, or Aborted after the error in the index for a library found nowhere. The
/// first pass searches slot; the later ones take the non-empty slots from search_slot on, which
/// each of them advances.
FoundSlot find_next_library_dir(ProgramState& state, std::uint16_t slot, std::uint16_t& search_slot,
                                Outcome& reply);
/// Writes the index into every directory that holds a catalogued library; Aborted when a
/// library was found in none of them or the index's own directory could not be written.
Outcome distribute_index(ProgramState& state, std::uint16_t index_slot);
