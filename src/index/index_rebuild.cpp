#include "index/index_rebuild.h"

#include <algorithm>

#include "index/index_file.h"
#include "index/linking.h"
#include "transfer/paths.h"

namespace {

constexpr int LibraryIdShift = 9;
constexpr std::uint16_t PositionMask = 0x1FF;

// Whether an entry names a record of a library file that holds symbol k.
bool entry_holds(const LibraryFiles& files, std::uint16_t word, std::size_t k) {
  const LibraryFile& library = files.by_id[word >> LibraryIdShift];
  const std::size_t position = word & PositionMask;
  return word != 0 && library.slot >= 0 && position < library.symbols.size() &&
         library.symbols[position] == k;
}

// Opens INDEX.VSL for writing in each slot and writes the image; false at the first failure,
// with every stream opened so far discarded.
bool write_all(ProgramState& state, const std::vector<std::uint16_t>& slots,
               std::vector<StreamPointer>& streams, std::size_t& failed) {
  const std::size_t words = std::size_t{state.index.HighestSymbolNumber} + 1;
  for (failed = 0; failed < slots.size(); ++failed) {
    StreamPointer stream = open_in_dir(state.drives, state.LibraryDirectories[slots[failed]].data(),
                                       IndexFileName, "wb");
    if (!stream) break;
    const bool whole = write_stream(*stream, state.buffers.SymbolIndex.get(), 2, words) == words;
    streams.push_back(std::move(stream));
    if (!whole) break;
    start_writing_out(*streams.back());
  }
  if (failed == slots.size()) return true;
  for (StreamPointer& stream : streams) discard_stream(stream);
  return false;
}

// Puts back the index a slot held before: its old bytes, or no file when it had none.
bool restore_index(ProgramState& state, std::uint16_t slot, const IndexCopies& old) {
  const Byte* directory = state.LibraryDirectories[slot].data();
  if (old.found[slot] == IndexCopy::Absent) {
    // No file is ever removed from a disk image: the index written there cannot be taken back.
    if (state.drives.paths().on_image(old.paths[slot])) return false;
    DosLocation location;
    if (!state.drives.paths().locate_existing(old.paths[slot], location) ||
        location.volume != nullptr)
      return true;
    HostFiles& files = state.drives.files();
    // In a held library directory the file is removed through the directory's handle.
    if (location.directory_handle.is_open())
      return files.remove_at(location.directory_handle, location.name) == 0;
    return files.remove(location.host_path) == 0;
  }
  StreamPointer stream = open_in_dir(state.drives, directory, IndexFileName, "wb");
  if (!stream) return false;
  const std::string& bytes = old.bytes[slot];
  if (write_stream(*stream, bytes.data(), 1, bytes.size()) != bytes.size()) {
    discard_stream(stream);
    return false;
  }
  return close_stream(stream);
}

}  // namespace

std::vector<std::uint16_t> rebuild_index(ProgramState& state, const LibraryFiles& files,
                                         std::uint16_t index_slot) {
  const std::size_t old_words = state.index.IndexWordCount;
  std::vector<std::uint16_t> old_entries(old_words, 0);
  for (std::size_t k = FirstSymbolNumber; k < old_words; ++k) old_entries[k] = index_word(state, k);
  for (std::size_t k = FirstSymbolNumber; k < SymbolIndexWords; ++k) set_index_word(state, k, 0);

  bump_update_counter(state);
  Byte* header = state.buffers.SymbolIndex.get();
  for (int id = 1; id <= HighestLibraryId; ++id)
    if (files.by_id[static_cast<std::size_t>(id)].slot < 0) header[TitleNumberOffset + id] = 0;

  for (int id = 1; id <= HighestLibraryId; ++id) {
    const LibraryFile& library = files.by_id[static_cast<std::size_t>(id)];
    for (std::size_t i = 0; i < library.symbols.size(); ++i) {
      const std::uint16_t symbol = library.symbols[i];
      set_index_word(
          state, symbol,
          static_cast<std::uint16_t>(static_cast<std::size_t>(id) * PositionsPerLibrary + i));
      state.index.HighestSymbolNumber = std::max(state.index.HighestSymbolNumber, symbol);
    }
  }
  for (std::size_t k = FirstSymbolNumber; k < old_words; ++k)
    if (entry_holds(files, old_entries[k], k)) set_index_word(state, k, old_entries[k]);

  std::vector<std::uint16_t> slots;
  for (const std::uint16_t slot : search_order(state, index_slot)) {
    for (int id = 1; id <= HighestLibraryId; ++id) {
      if (files.by_id[static_cast<std::size_t>(id)].slot == slot) {
        slots.push_back(slot);
        break;
      }
    }
  }
  return slots;
}

bool write_index_everywhere(ProgramState& state, const std::vector<std::uint16_t>& slots,
                            const IndexCopies& old, std::string& failure) {
  std::vector<StreamPointer> streams;
  std::size_t failed = 0;
  if (!write_all(state, slots, streams, failed)) {
    failure = "cannot write " + old.paths[slots[failed]] + "; every index is left as it was";
    return false;
  }
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (close_stream(streams[i])) continue;
    for (std::size_t j = i + 1; j < streams.size(); ++j) discard_stream(streams[j]);
    // The one that failed may have been put in place before its failure was seen.
    std::string not_restored;
    for (std::size_t j = 0; j <= i; ++j)
      if (!restore_index(state, slots[j], old)) not_restored += " " + old.paths[slots[j]];
    failure = "cannot write " + old.paths[slots[i]] + "; ";
    failure += not_restored.empty() ? "every index is left as it was"
                                    : "the repaired index stays in" + not_restored;
    return false;
  }
  state.index.IndexWordCount = static_cast<std::uint16_t>(state.index.HighestSymbolNumber + 1);
  return true;
}
