#pragma once
// The diskette's manifest LIBGRAFT.DAT: which library files it holds and their descriptions.

#include <cstdint>

#include "run/state.h"

// How reading the manifest ended, with the numbers the readers of the result have always had.
enum class ManifestRead : std::int16_t {
  Read = 0,         // Manifest holds the diskette's list (which may be empty)
  Unreadable = -1,  // it cannot be opened or cannot be read; Manifest is left as it was
  TooLong = -2,     // it lists more files than the table holds (127): the diskette cannot be
                    // installed, and Manifest is left as it was
};

/// Reads LIBGRAFT.DAT of the directory into Manifest.
ManifestRead read_manifest(ProgramState& state, const Byte* directory);

/// Whether a listed name is exactly the file name that a library id gives: "DLIB", 1 to 127 in
/// decimal without leading zeros, ".VSL", in any case. The index and the drawing product find a
/// library under that name alone, so a diskette that lists any other name cannot be installed.
bool is_library_file_name(const Byte* name);
