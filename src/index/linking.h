#pragma once
// Linking the libraries of a diskette into the index held in memory.

#include <cstdint>

#include "dos/dos_streams.h"
#include "run/state.h"

inline constexpr int SymbolRecordTableWords = 515;
inline constexpr std::size_t SymbolRecordTableBytes = 2 * SymbolRecordTableWords;
inline constexpr std::size_t PositionsPerLibrary = 512;  // the 9 low bits of an entry

// How linking a diskette ended, with the result codes of the installation sequence as values.
enum class LinkResult : std::int16_t {
  NotLibraryDisk = -1,  // no manifest: ScreenNumber::NotLibraryDisk was shown
  Failed = 0,           // ErrorNumber::UnableToLink was shown
  Done = 1,
};

// Whether link_library_file entered every symbol of the file, with the 1 and 0 that say so.
enum class FileLink : std::int16_t { Failed = 0, Linked = 1 };

/// Links every library of the diskette's manifest into the index in memory.
LinkResult link_diskette(ProgramState& state, const Byte* drive, std::uint16_t slot);
// What library_id_of gives for a name without a digit.
inline constexpr int NoLibraryId = -1;

/// The decimal number that starts at the name's first digit; NoLibraryId when it has none.
int library_id_of(const Byte* name);
/// Enters the library in the catalogue and clears its old entries from the index.
void register_library(ProgramState& state, const Byte* name);
/// Gives the library the title number of the first title row equal to the description.
void assign_title(ProgramState& state, const Byte* name, const Byte* description);
/// Enters every symbol of the library file into the index, showing the linking screen.
FileLink link_library_file(ProgramState& state, const Byte* name, const Byte* directory);
/// Reads the record table of an open library file into table; words a short file does not
/// supply are zero.
void read_symbol_record_table(DosStream& stream, Byte (&table)[SymbolRecordTableBytes]);
/// The number of symbols the record table lists: the index of its first zero word from word 1
/// on, or 0 when words 1 to 514 hold none.
std::size_t symbol_count(const Byte* table);
/// Reads the symbol number of the record at position i of the table; false when the record
/// cannot be reached or read.
bool read_symbol_number(DosStream& stream, const Byte* table, std::size_t i, std::uint16_t& symbol);
