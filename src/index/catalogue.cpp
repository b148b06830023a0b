#include "index/catalogue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/errors.h"
#include "console/screens.h"
#include "index/index_file.h"
#include "transfer/paths.h"

namespace {

constexpr int LibraryIdShift = 9;
constexpr FoundSlot NoFurtherDirectory{SlotSearch::NoFurtherDirectory, 0};
// A write into the index's own directory is tried this often in one distribution.
constexpr int OwnDirectoryWriteAttempts = 3;
static_assert(CatalogueEntries * sizeof(std::uint16_t) == CatalogueBytes);

// Number of used entries before the first zero entry.
std::size_t used_entries(const std::uint16_t* catalogue) {
  std::size_t n = 0;
  while (n < CatalogueEntries && catalogue[n] != 0) ++n;
  return n;
}

// The title number byte of a library, as an unsigned value; 0 for an id beyond the image.
unsigned title_number(const ProgramState& state, std::uint16_t id) {
  const std::size_t offset = static_cast<std::size_t>(TitleNumberOffset) + id;
  if (offset >= SymbolIndexBytes) return 0;
  return state.buffers.SymbolIndex[offset];
}

// Whether the library file opens for reading in the directory; it is closed again at once.
bool library_file_present(ProgramState& state, const Byte* directory, const Byte* name) {
  StreamPointer stream = open_in_dir(state.drives, directory, name, "rb");
  if (!stream) return false;
  close_stream(stream);
  return true;
}

// Records in the run report that the slot's directory received the index.
void note_index_written(ProgramState& state, std::uint16_t slot) {
  if (state.report == nullptr) return;
  Byte path[PathBufferBytes];
  join_path(path, state.LibraryDirectories[slot].data(), IndexFileName);
  state.report->add_index(path, 2 * std::uint64_t{state.index.IndexWordCount});
}

void save_catalogue(ProgramState& state) {
  std::memcpy(state.buffers.CatalogueBackup.get(), state.buffers.LibraryCatalogue.get(),
              CatalogueBytes);
}

void restore_catalogue(ProgramState& state) {
  std::memcpy(state.buffers.LibraryCatalogue.get(), state.buffers.CatalogueBackup.get(),
              CatalogueBytes);
}

}  // namespace

void library_file_name(std::uint16_t id, Byte (&name)[LibraryFileNameBytes]) {
  std::snprintf(reinterpret_cast<char*>(name), sizeof name, "DLIB%d.VSL", static_cast<int>(id));
}

void collect_catalogue(ProgramState& state) {
  std::uint16_t* catalogue = state.buffers.LibraryCatalogue.get();
  const std::size_t end = std::min<std::size_t>(state.index.IndexWordCount, SymbolIndexWords);
  for (std::size_t k = FirstSymbolNumber; k < end; ++k) {
    const std::uint16_t word = index_word(state, k);
    if (word == 0) continue;
    const auto id = static_cast<std::uint16_t>(word >> LibraryIdShift);
    std::size_t entry = 0;
    while (entry < CatalogueEntries && catalogue[entry] != 0 && catalogue[entry] != id) ++entry;
    // Id 0 (a word below 512) matches the first zero entry and so adds nothing.
    if (entry < CatalogueEntries && catalogue[entry] == 0) catalogue[entry] = id;
  }
}

void sort_catalogue(ProgramState& state) {
  std::uint16_t* catalogue = state.buffers.LibraryCatalogue.get();
  std::size_t n = used_entries(catalogue);
  bool swapped = true;
  while (swapped && n > 1) {
    swapped = false;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (title_number(state, catalogue[i + 1]) < title_number(state, catalogue[i])) {
        const std::uint16_t kept = catalogue[i];
        catalogue[i] = catalogue[i + 1];
        catalogue[i + 1] = kept;
        swapped = true;
      }
    }
    --n;
  }
}

FoundSlot find_next_library_dir(ProgramState& state, std::uint16_t slot, std::uint16_t& search_slot,
                                Outcome& reply) {
  show_screen(state, ScreenNumber::SearchingForLibraries);
  FoundSlot result = NoFurtherDirectory;
  reply = Outcome::Completed;
  std::uint16_t* catalogue = state.buffers.LibraryCatalogue.get();
  std::uint16_t searched = slot;
  Byte missing_name[LibraryFileNameBytes] = {};
  for (;;) {
    bool any_used = false;
    bool first_missing_set = false;
    const Byte* directory = state.LibraryDirectories[searched].data();
    for (std::size_t entry = 0; entry < CatalogueEntries; ++entry) {
      if (catalogue[entry] == 0) continue;
      any_used = true;
      Byte name[LibraryFileNameBytes];
      library_file_name(catalogue[entry], name);
      if (!first_missing_set) {
        std::memcpy(missing_name, name, sizeof name);
        first_missing_set = true;
      }
      if (library_file_present(state, directory, name)) {
        catalogue[entry] = 0;
        result = {SlotSearch::Found, searched};
        reply = Outcome::Completed;
      }
    }
    if (result.search == SlotSearch::Found) return result;
    if (!any_used) return NoFurtherDirectory;

    bool next_found = false;
    while (search_slot < DirectorySlotCount) {
      const std::uint16_t candidate = search_slot++;
      if (state.LibraryDirectories[candidate][0] != 0) {
        searched = candidate;
        next_found = true;
        break;
      }
    }
    if (!next_found) break;
  }
  show_screen(state, ScreenNumber::ErrorInIndex, {missing_name});
  note_library_not_found(state, missing_name);
  get_key(state, false);
  reply = Outcome::Aborted;
  return NoFurtherDirectory;
}

Outcome distribute_index(ProgramState& state, std::uint16_t index_slot) {
  sort_catalogue(state);
  save_catalogue(state);
  // The next slot from which the later passes look for a further directory, over every call.
  std::uint16_t search_slot = 0;
  Outcome outcome = Outcome::Completed;
  int own_directory_failures = 0;
  for (;;) {
    const FoundSlot next = find_next_library_dir(state, index_slot, search_slot, outcome);
    if (next.search == SlotSearch::NoFurtherDirectory) break;
    const std::uint16_t slot = next.slot;
    if (write_index(state, slot) == IndexWrite::Written) {
      note_index_written(state, slot);
      save_catalogue(state);
      continue;
    }
    restore_catalogue(state);
    // Restoring makes every following search find the index's own directory again; the user
    // may clear the fault while the error screen waits, but the attempts are bounded.
    if (slot == index_slot && ++own_directory_failures == OwnDirectoryWriteAttempts)
      return Outcome::Aborted;
  }
  return outcome;
}
