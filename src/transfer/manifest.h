#pragma once
// The diskette's manifest LIBGRAFT.DAT: which library files it holds and their descriptions.

#include <cstdint>

#include "run/state.h"

/// read_manifest's result for a manifest that lists more files than the table holds (127): the
/// diskette cannot be installed, and Manifest is left as it was.
inline constexpr std::int16_t ManifestTooLong = -2;

/// Reads LIBGRAFT.DAT of the directory into Manifest; 0, -1 (Manifest unchanged) when it cannot
/// be opened or cannot be read, or ManifestTooLong.
std::int16_t read_manifest(ProgramState& state, const Byte* directory);

/// Whether a listed name is exactly the file name that a library id gives: "DLIB", 1 to 127 in
/// decimal without leading zeros, ".VSL", in any case. The index and the drawing product find a
/// library under that name alone, so a diskette that lists any other name cannot be installed.
bool is_library_file_name(const Byte* name);
