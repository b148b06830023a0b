#include "index/linking.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/errors.h"
#include "console/screens.h"
#include "index/index_file.h"
#include "transfer/manifest.h"
#include "transfer/paths.h"

namespace {

constexpr int HighestLibraryId = 127;
constexpr std::int16_t SymbolNumberColumn = 45;
constexpr std::int16_t SymbolNumberRow = 7;
constexpr std::int32_t RecordUnitBytes = 10;
constexpr int LibraryIdCeiling = 1000000;  // any number above 127 is as invalid as this one

constexpr Byte NO_DIRECTORY[] = "";

bool is_valid_library_id(int id) {
  return id >= 1 && id <= HighestLibraryId;
}

std::uint16_t table_word(const Byte* table, std::size_t i) {
  return little_endian_word(table + 2 * i);
}

// Enters the symbols at positions 0 to count - 1 of the open library file; false at the first
// one that cannot be reached, read or held by the index.
bool enter_symbols(ProgramState& state, DosStream& stream, const Byte* table, std::size_t count,
                   int library_id) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t symbol = 0;
    if (!read_symbol_number(stream, table, i, symbol)) return false;

    char shown[16];
    std::snprintf(shown, sizeof shown, "%d  ", static_cast<std::int16_t>(symbol));
    set_cursor(state, SymbolNumberColumn, SymbolNumberRow);
    write_text(state, cp437(shown));

    // A number below 1000 would overwrite the header, one of 32000 or more lies beyond the image.
    if (symbol < FirstSymbolNumber || symbol >= SymbolIndexWords) return false;
    set_index_word(
        state, symbol,
        static_cast<std::uint16_t>(static_cast<std::size_t>(library_id) * PositionsPerLibrary + i));
    if (symbol > state.index.HighestSymbolNumber) state.index.HighestSymbolNumber = symbol;
  }
  return true;
}

}  // namespace

LinkResult link_diskette(ProgramState& state, const Byte* drive, std::uint16_t slot) {
  const ManifestRead manifest = read_manifest(state, drive);
  if (manifest == ManifestRead::Unreadable) {
    report_not_library_disk(state, drive);
    return LinkResult::NotLibraryDisk;
  }
  const Byte* directory =
      slot < DirectorySlotCount ? state.LibraryDirectories[slot].data() : NO_DIRECTORY;
  bool ok = manifest != ManifestRead::TooLong;
  for (std::size_t row = 0; row < ManifestRows && ok; ++row) {
    const ManifestEntry& entry = state.Manifest[row];
    if (entry.name[0] == 0) break;
    // A name that is not the file name of a library id has nothing an entry could point to (the
    // index finds a library under that name alone): it fails before any of it is registered or
    // titled.
    if (!is_library_file_name(entry.name.data())) {
      ok = false;
      break;
    }
    register_library(state, entry.name.data());
    assign_title(state, entry.name.data(), entry.description.data());
    ok = link_library_file(state, entry.name.data(), directory) == FileLink::Linked;
  }
  if (!ok) {
    report_error(state, ErrorNumber::UnableToLink);
    return LinkResult::Failed;
  }
  return LinkResult::Done;
}

int library_id_of(const Byte* name) {
  std::size_t at = 0;
  while (name[at] != 0 && !(name[at] >= '0' && name[at] <= '9')) ++at;
  if (name[at] == 0) return NoLibraryId;
  int value = 0;
  for (; name[at] >= '0' && name[at] <= '9'; ++at)
    if (value < LibraryIdCeiling) value = value * 10 + (name[at] - '0');
  return value;
}

void register_library(ProgramState& state, const Byte* name) {
  const int id = library_id_of(name);
  if (!is_valid_library_id(id)) return;
  std::uint16_t* catalogue = state.buffers.LibraryCatalogue.get();
  const auto library = static_cast<std::uint16_t>(id);
  for (std::size_t i = 0; i < CatalogueEntries; ++i) {
    if (catalogue[i] == library) break;
    if (catalogue[i] == 0) {
      catalogue[i] = library;
      break;
    }
  }
  // Up to the highest word the next write includes, so that a library linked twice in one run
  // keeps no entry from its earlier file.
  const std::size_t last =
      std::min<std::size_t>(state.index.HighestSymbolNumber, SymbolIndexWords - 1);
  // An entry's library is its high byte shifted right by one; the scan reads that byte alone.
  Byte* image = state.buffers.SymbolIndex.get();
  for (std::size_t k = FirstSymbolNumber; k <= last; ++k) {
    if ((image[2 * k + 1] >> 1) == library) {
      image[2 * k] = 0;
      image[2 * k + 1] = 0;
    }
  }
}

void assign_title(ProgramState& state, const Byte* name, const Byte* description) {
  const int id = library_id_of(name);
  if (!is_valid_library_id(id)) return;
  Byte* header = state.buffers.SymbolIndex.get();
  for (int n = 1; n <= TitleCount; ++n) {
    Byte title[TitleBytes + 1];
    title_row(header, n, title);
    if (std::strcmp(host_chars(title), host_chars(description)) == 0) {
      header[TitleNumberOffset + id] = static_cast<Byte>(n);
      return;
    }
  }
}

FileLink link_library_file(ProgramState& state, const Byte* name, const Byte* directory) {
  StreamPointer stream = open_in_dir(state.drives, directory, name, "rb");
  if (!stream) return FileLink::Failed;
  const int id = library_id_of(name);
  Byte table[SymbolRecordTableBytes];
  read_symbol_record_table(*stream, table);
  const std::size_t count = symbol_count(table);

  show_screen(state, ScreenNumber::LinkingLibraries, {name});
  tell_linking(state, name);
  // Positions from 512 on do not fit an entry; such a list fails whole, before anything enters.
  const bool ok = is_valid_library_id(id) && count <= PositionsPerLibrary &&
                  enter_symbols(state, *stream, table, count, id);
  close_stream(stream);
  if (!ok) return FileLink::Failed;
  if (state.report != nullptr) {
    Byte title[TitleBytes + 1];
    library_title(state, id, title);
    state.report->add_link(name, static_cast<std::uint32_t>(count), title);
  }
  return FileLink::Linked;
}

void read_symbol_record_table(DosStream& stream, Byte (&table)[SymbolRecordTableBytes]) {
  // Words a short file does not supply count as zero.
  std::memset(table, 0, sizeof table);
  const std::size_t words = read_stream(stream, table, 2, SymbolRecordTableWords);
  std::memset(table + 2 * words, 0, sizeof table - 2 * words);
}

std::size_t symbol_count(const Byte* table) {
  for (std::size_t i = 1; i < SymbolRecordTableWords; ++i)
    if (table_word(table, i) == 0) return i;
  return 0;
}

bool read_symbol_number(DosStream& stream, const Byte* table, std::size_t i,
                        std::uint16_t& symbol) {
  // A position is a signed word: from 32768 on it names no place in the file.
  const auto position = static_cast<std::int16_t>(table_word(table, i));
  if (!seek_stream(stream, std::int32_t{position} * RecordUnitBytes)) return false;
  Byte number[2];
  if (read_stream(stream, number, 2, 1) != 1) return false;
  symbol = little_endian_word(number);
  return true;
}
