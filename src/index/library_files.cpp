#include "index/library_files.h"

#include <cstdio>

#include "base/bytes.h"
#include "index/catalogue.h"
#include "index/index_file.h"
#include "index/linking.h"
#include "transfer/paths.h"

namespace {

// The library id that a host name gives as the catalogue would name it ("DLIB7.VSL", in any
// case, no leading zero), or 0.
int library_id_of_listed_name(const std::string& name) {
  std::string upper;
  for (char c : name) upper.push_back(ascii_upper(c));
  if (upper.size() < 9 || upper.compare(0, 4, "DLIB") != 0 ||
      upper.compare(upper.size() - 4, 4, ".VSL") != 0)
    return 0;
  const std::string digits = upper.substr(4, upper.size() - 8);
  if (digits.empty() || digits.size() > 3 || digits[0] == '0') return 0;
  int id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    id = id * 10 + (c - '0');
  }
  return id <= HighestLibraryId ? id : 0;
}

// Where a DOS directory path leads, on a host directory or a disk image; asked twice before it
// counts as absent.
bool resolve_directory(ProgramState& state, const Byte* directory, DosLocation& location) {
  for (int attempt = 0; attempt < 2; ++attempt)
    if (state.drives.paths().locate_existing(host_chars(directory), location)) return true;
  return false;
}

// The names in a directory found by resolve_directory; 0, or -1 when it cannot be listed.
int list_directory(ProgramState& state, const DosLocation& location,
                   std::vector<std::string>& names) {
  if (location.volume != nullptr) return location.volume->list(location.volume_path, names);
  // A held library directory is listed through its handle, as its files are read.
  HostFiles& host = state.drives.files();
  const DirectoryHandle held = state.drives.held().handle(location.host_path);
  return held.is_open() ? host.list_at(held, names) : host.list(location.host_path, names);
}

// Reads the file's symbols as linking would enter them; the first problem ends the reading.
void read_library(ProgramState& state, const Byte* directory, const Byte* name,
                  LibraryFile& library) {
  StreamPointer stream = open_in_dir(state.drives, directory, name, "rb");
  if (!stream) {
    library.problem = "cannot be read";
    return;
  }
  Byte table[SymbolRecordTableBytes];
  read_symbol_record_table(*stream, table);
  if (stream->error()) {
    library.problem = "cannot be read";
    close_stream(stream);
    return;
  }
  library.listed = symbol_count(table);
  if (library.listed > PositionsPerLibrary) {
    char text[96];
    std::snprintf(text, sizeof text, "lists %zu records, more than the %zu an index entry holds",
                  library.listed, PositionsPerLibrary);
    library.problem = text;
  }
  for (std::size_t i = 0; i < library.listed && library.problem.empty(); ++i) {
    std::uint16_t symbol = 0;
    char text[96];
    if (!read_symbol_number(*stream, table, i, symbol)) {
      std::snprintf(
          text, sizeof text,
          stream->error() ? "record %zu cannot be read" : "record %zu lies outside the file", i);
      library.problem = text;
    } else if (symbol < FirstSymbolNumber || symbol >= SymbolIndexWords) {
      std::snprintf(text, sizeof text, "record %zu holds symbol %u, outside %d to %zu", i,
                    unsigned{symbol}, FirstSymbolNumber, SymbolIndexWords - 1);
      library.problem = text;
    } else {
      library.symbols.push_back(symbol);
    }
  }
  close_stream(stream);
}

}  // namespace

std::vector<std::uint16_t> search_order(const ProgramState& state, std::uint16_t index_slot) {
  std::vector<std::uint16_t> order;
  if (index_slot < DirectorySlotCount) order.push_back(index_slot);
  for (std::uint16_t slot = 0; slot < DirectorySlotCount; ++slot)
    if (slot != index_slot && state.LibraryDirectories[slot][0] != 0) order.push_back(slot);
  return order;
}

void find_library_files(ProgramState& state, std::uint16_t index_slot, LibraryFiles& files) {
  files = LibraryFiles{};
  for (const std::uint16_t slot : search_order(state, index_slot)) {
    const Byte* directory = state.LibraryDirectories[slot].data();
    if (directory[0] == 0) continue;
    DosLocation location;
    if (!resolve_directory(state, directory, location)) continue;
    std::vector<std::string> names;
    if (list_directory(state, location, names) != 0) {
      files.unreadable_directories.push_back(host_chars(directory));
      continue;
    }
    for (const std::string& listed : names) {
      const int id = library_id_of_listed_name(listed);
      if (id == 0) continue;
      LibraryFile& library = files.by_id[static_cast<std::size_t>(id)];
      if (library.slot >= 0) continue;  // the first file of a library wins
      Byte name[LibraryFileNameBytes];
      library_file_name(static_cast<std::uint16_t>(id), name);
      Byte path[PathBufferBytes];
      join_path(path, directory, name);
      library.slot = slot;
      library.path = host_chars(path);
      read_library(state, directory, name, library);
    }
  }
}

bool file_exists_in_dir(DosDrives& drives, const Byte* directory, const Byte* name) {
  Byte path[PathBufferBytes];
  if (join_path(path, directory, name) == PathJoin::Refused) return false;
  DosLocation location;
  for (int attempt = 0; attempt < 2; ++attempt)
    if (drives.paths().locate_existing(host_chars(path), location)) return true;
  return false;
}
