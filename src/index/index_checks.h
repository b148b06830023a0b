#pragma once
// Looking into the index without any screen: the copies of INDEX.VSL in the library
// directories, the listing of what the index links, and its inconsistencies with the library
// files.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "index/library_files.h"
#include "run/state.h"

// How the INDEX.VSL of one library directory was found.
enum class IndexCopy { Absent, Unreadable, Read };

// The INDEX.VSL of every library directory, as read.
struct IndexCopies {
  std::array<IndexCopy, DirectorySlotCount> found{};  // Absent for an empty slot
  std::array<std::string, DirectorySlotCount> bytes;  // the whole file, where it was read
  std::array<std::string, DirectorySlotCount> paths;  // its DOS path, code page 437
  FoundSlot index;  // the first slot that holds one, as find_index takes it; or NotFound
};

/// Reads INDEX.VSL of every non-empty slot whole. A file that exists but cannot be read is
/// Unreadable, never Absent.
void read_index_copies(ProgramState& state, IndexCopies& copies);
/// Puts an index file's bytes into the image as load_index does: the whole words of its first
/// 64000 bytes, the rest zero; IndexWordCount and HighestSymbolNumber from them.
void load_index_image(ProgramState& state, const std::string& bytes);
/// The lines of the listing (code page 437, tab-separated): "index PATH BYTES", then one
/// "library ID FILE TITLE SYMBOLS" for each library with entries in the image in id order, then
/// "counter TEXT", "highest NUMBER" (the highest linked symbol, 0 for none) and "words COUNT".
std::vector<std::string> index_listing(const ProgramState& state, const IndexCopies& copies);
/// Every inconsistency of the loaded image (from the index slot's copy) with the library files
/// and with the copies that the distribution keeps (those in directories that hold a library
/// file), one line each (code page 437); none when all agree.
std::vector<std::string> index_inconsistencies(const ProgramState& state, const IndexCopies& copies,
                                               const LibraryFiles& files);
