#pragma once
// Rebuilding the index from the library files, and writing it into the library directories
// all or none.

#include <cstdint>
#include <string>
#include <vector>

#include "index/index_checks.h"
#include "index/library_files.h"
#include "run/state.h"

/// Rebuilds the loaded image from the library files, none of which may have a problem: the
/// header kept with its counter counted up and the title numbers of libraries without a file
/// cleared; every library file linked in id order, as linking enters it; an old entry that a
/// file holds at the place it names kept, so that a symbol two libraries hold stays with the
/// library it was linked to. The index never gets shorter. Returns the slots that are to
/// receive it, in the order the distribution writes them: each slot whose directory holds the
/// first file of some library.
std::vector<std::uint16_t> rebuild_index(ProgramState& state, const LibraryFiles& files,
                                         std::uint16_t index_slot);
/// Writes words 0 to HighestSymbolNumber of the image as INDEX.VSL into every slot given: all
/// written files are made before any is put in place, and when one cannot be put in place the
/// ones already replaced get their old bytes back (a new one is removed again). True when every
/// slot holds the new index; otherwise failure names what could not be written and whether the
/// old indexes all stand.
bool write_index_everywhere(ProgramState& state, const std::vector<std::uint16_t>& slots,
                            const IndexCopies& old, std::string& failure);
