#pragma once
// The symbol index file INDEX.VSL: its image in memory, its header, loading and writing.

#include <cstdint>

#include "dos/dos_streams.h"
#include "run/state.h"

inline constexpr int FirstSymbolNumber = 1000;
inline constexpr int TitleCount = 51;
inline constexpr int TitleBytes = 20;
inline constexpr int TitleNumberOffset = 150;  // + LibraryId
inline constexpr int TitleTableOffset = 300;
inline constexpr int UpdateCounterOffset = 29;

// How a search of the library directory slots ended. Found stands for every slot 0 to 3, which
// FoundSlot names; the ends without a slot keep the numbers the searches give for them.
enum class SlotSearch : std::int16_t {
  Found = 0,
  NotFound = -1,            // find_index: no directory holds the file
  NoFurtherDirectory = -2,  // find_next_library_dir: no further directory is to receive the index
};

// A slot that a search found, or how it ended without one.
struct FoundSlot {
  SlotSearch search = SlotSearch::NotFound;
  std::uint16_t slot = 0;  // 0 to 3, when search is Found

  bool operator==(const FoundSlot&) const = default;
};

// Whether load_index read the whole index file, with the 1 and 0 that say so.
enum class IndexLoad : std::int16_t { Failed = 0, Loaded = 1 };
// Whether write_index wrote the whole index file, with the 1 and 0 that say so.
enum class IndexWrite : std::int16_t { Failed = 0, Written = 1 };

/// Writes the 51 built-in titles, each padded with blanks to 20 characters, into the title
/// table of a header.
void write_title_table(Byte* header);
/// Title row n (1 to 51) of a header's table without trailing blanks into title (21 bytes); the
/// first character always stays, so a row of blanks gives one blank.
void title_row(const Byte* header, int n, Byte* title);

/// Word k of the index image, little-endian.
std::uint16_t index_word(const ProgramState& state, std::size_t k);
/// Sets word k of the index image.
void set_index_word(ProgramState& state, std::size_t k, std::uint16_t value);

/// The first slot (0 to 3) whose directory holds a file of that name, or NotFound.
FoundSlot find_index(ProgramState& state, const Byte* name);
/// Reads INDEX.VSL of the slot whole into the image with the loading screen.
IndexLoad load_index(ProgramState& state, std::uint16_t slot);
/// One bulk read with the activity picture of the path's drive and its indicator; the number of
/// whole elements read.
std::size_t read_with_activity(ProgramState& state, Byte* buffer, std::size_t element_size,
                               std::size_t count, DosStream& stream, const Byte* path);
/// Writes words 0 to HighestSymbolNumber into INDEX.VSL of the slot, replacing it atomically;
/// Written, or Failed after the error screen with the old file as it was.
IndexWrite write_index(ProgramState& state, std::uint16_t slot);
/// Adds one to the four-character update counter of the header.
void bump_update_counter(ProgramState& state);
/// Writes the banner, the counter, the two notices and the title table into the header.
void stamp_header(ProgramState& state);
/// The library's title without trailing blanks (at most 20 characters) into title (21 bytes);
/// empty when it has none.
void library_title(const ProgramState& state, int library_id, Byte* title);
