/*
 * Gathers the index file from the library directories, loads bytes into the memory image and
 * describes the result as lines of text. read_index_copies() takes the first copy it meets as the
 * reference, and load_index_image() fills the image. index_listing() and index_inconsistencies()
 * then read the image beside the copies, the latter also using library data collected beforehand.
 * Both therefore need a loaded image and a reference slot that was really found, as neither tests
 * for one.
 */
#include "index/index_checks.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "index/catalogue.h"
#include "index/index_file.h"
#include "transfer/paths.h"

namespace {

constexpr std::size_t ReadChunkBytes = 16384;
// An index word holds the library id in its upper seven bits and the record position in its lower
// nine: 0x0A07 is library 5, record 7.
constexpr int LibraryIdShift = 9;
constexpr std::uint16_t PositionMask = 0x1FF;
constexpr std::size_t UpdateCounterBytes = 4;

// A line of text from a format, as snprintf gives it.
__attribute__((format(printf, 1, 2))) std::string line_of(const char* format, ...) {
  // vsnprintf cuts a longer line to 255 characters and always ends it with a zero.
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return text;
}

std::string file_name_of(int id) {
  Byte name[LibraryFileNameBytes];
  library_file_name(static_cast<std::uint16_t>(id), name);
  return host_chars(name);
}

// Reads the whole open stream into bytes; false on a read error.
bool read_whole(DosStream& stream, std::string& bytes) {
  bytes.clear();
  char chunk[ReadChunkBytes];
  for (;;) {
    // A short count means the end of the file, but a failed read gives one too, so the error is
    // tested first. A file of exactly 16384 bytes takes a second read, which returns 0. After an
    // error, bytes keeps what had been read so far.
    const std::size_t count = read_stream(stream, chunk, 1, sizeof chunk);
    bytes.append(chunk, count);
    if (stream.error()) return false;
    if (count < sizeof chunk) return true;
  }
}

// The number of index words that name each library id.
std::array<std::size_t, HighestLibraryId + 1> symbols_by_library(const ProgramState& state) {
  // Place 0 collects non-zero words below 512, which name no library; the callers start at id 1
  // and so pass over it. Header words before FirstSymbolNumber are not counted.
  std::array<std::size_t, HighestLibraryId + 1> counts{};
  for (std::size_t k = FirstSymbolNumber; k < state.index.IndexWordCount; ++k)
    if (const std::uint16_t word = index_word(state, k); word != 0)
      ++counts[word >> LibraryIdShift];
  return counts;
}

// The first three tests exclude one another, so a short file of odd length is reported only as
// short. The upper limit is tested apart, so an odd file that is also too long gets two lines.
void check_length(const IndexCopies& copies, std::vector<std::string>& lines) {
  const auto slot = copies.index.slot;
  const char* path = copies.paths[slot].c_str();
  const std::size_t bytes = copies.bytes[slot].size();
  if (bytes < 2)
    lines.push_back(line_of("%s: %zu bytes, not one whole word", path, bytes));
  else if (bytes < 2 * std::size_t{FirstSymbolNumber})
    lines.push_back(line_of("%s: %zu bytes, shorter than its %zu-byte header", path, bytes,
                            2 * std::size_t{FirstSymbolNumber}));
  else if (bytes % 2 != 0)
    lines.push_back(line_of("%s: %zu bytes, not whole words", path, bytes));
  if (bytes > SymbolIndexBytes)
    lines.push_back(line_of("%s: %zu bytes, more than the %zu the program can load", path, bytes,
                            SymbolIndexBytes));
}

// Whether the directory of the slot holds the file that serves some library.
bool holds_library(const LibraryFiles& files, std::size_t slot) {
  // A negative slot marks a library whose file was found in no directory.
  for (const LibraryFile& library : files.by_id)
    if (library.slot >= 0 && static_cast<std::size_t>(library.slot) == slot) return true;
  return false;
}

// The copies that the distribution keeps up to date: those in directories that hold a library.
void check_copies(const IndexCopies& copies, const LibraryFiles& files,
                  std::vector<std::string>& lines) {
  // The reference copy is not compared with itself, and the others are compared byte for byte. A
  // library directory with no copy at all draws no line here.
  const auto index_slot = copies.index.slot;
  for (std::size_t slot = 0; slot < DirectorySlotCount; ++slot) {
    if (slot == index_slot || !holds_library(files, slot)) continue;
    if (copies.found[slot] == IndexCopy::Unreadable)
      lines.push_back(line_of("%s: cannot be read", copies.paths[slot].c_str()));
    else if (copies.found[slot] == IndexCopy::Read &&
             copies.bytes[slot] != copies.bytes[index_slot])
      lines.push_back(line_of("%s differs from %s", copies.paths[slot].c_str(),
                              copies.paths[index_slot].c_str()));
  }
}

// Every entry against the record of the library file it names.
void check_entries(const ProgramState& state, const LibraryFiles& files,
                   std::vector<std::string>& lines) {
  // Both are indexed by library id: how many entries name a library that was not found, and the
  // lowest such symbol.
  std::array<std::size_t, HighestLibraryId + 1> missing{};
  std::array<std::size_t, HighestLibraryId + 1> first_missing{};
  for (std::size_t k = FirstSymbolNumber; k < state.index.IndexWordCount; ++k) {
    const std::uint16_t word = index_word(state, k);
    if (word == 0) continue;
    const int id = word >> LibraryIdShift;
    const std::size_t position = word & PositionMask;
    // Each entry gets at most one line, as the tests run from the library down to the record: no
    // id, no file, a position past the list, then a record that holds another symbol.
    const LibraryFile& library = files.by_id[static_cast<std::size_t>(id)];
    if (id == 0) {
      lines.push_back(line_of("symbol %zu: entry %u names no library", k, unsigned{word}));
    } else if (library.slot < 0) {
      // The count is still 0 only at the first hit, and k rises, so the lowest symbol is the one
      // kept.
      if (missing[static_cast<std::size_t>(id)]++ == 0)
        first_missing[static_cast<std::size_t>(id)] = k;
    } else if (position >= library.listed) {
      // Positions count from 0: with 20 records listed, 19 is the last valid one and 20 is
      // reported.
      lines.push_back(line_of("symbol %zu: points to record %zu of %s, which lists %zu", k,
                              position, library.path.c_str(), library.listed));
    } else if (position < library.symbols.size() && library.symbols[position] != k) {
      // Compared only where the symbol was read: the list may promise more records than symbols
      // holds, and those further positions are passed over.
      lines.push_back(line_of("symbol %zu: record %zu of %s holds symbol %u", k, position,
                              library.path.c_str(), unsigned{library.symbols[position]}));
    }
  }
  // A library gone from every directory is one line, however many symbols point to it.
  for (int id = 1; id <= HighestLibraryId; ++id) {
    const auto at = static_cast<std::size_t>(id);
    if (missing[at] == 0) continue;
    lines.push_back(
        line_of("library %d: %s is in no library directory, yet %zu symbols from %zu "
                "point to it",
                id, file_name_of(id).c_str(), missing[at], first_missing[at]));
  }
}

// Every symbol of every library file that the index does not enter anywhere.
void check_library_symbols(const ProgramState& state, const LibraryFiles& files,
                           std::vector<std::string>& lines) {
  for (int id = 1; id <= HighestLibraryId; ++id) {
    const LibraryFile& library = files.by_id[static_cast<std::size_t>(id)];
    if (library.slot < 0) continue;
    // Lines are held back here because only the end of the loop shows whether they can be replaced
    // by a single one.
    std::vector<std::string> own;
    std::size_t absent = 0;
    for (std::size_t i = 0; i < library.symbols.size(); ++i) {
      // A symbol number past the end of the index counts as absent; the bound is tested before the
      // word is read.
      const std::uint16_t symbol = library.symbols[i];
      // A symbol entered for another library that holds it too is that library's link; one
      // entered wrongly is named by the entry checks.
      const bool entered = symbol < state.index.IndexWordCount && index_word(state, symbol) != 0;
      if (entered) continue;
      ++absent;
      own.push_back(line_of("%s: symbol %u (record %zu) is not in the index", library.path.c_str(),
                            unsigned{symbol}, i));
    }
    // With 12 of 12 symbols absent there is one line, with 11 of 12 there are eleven. A library
    // with a single symbol keeps its detailed line, and one without symbols adds nothing.
    if (absent > 1 && absent == library.symbols.size())
      lines.push_back(
          line_of("%s: none of its %zu symbols is in the index", library.path.c_str(), absent));
    else
      lines.insert(lines.end(), own.begin(), own.end());
  }
}

// Looks only at libraries that the index uses; a missing title on an id without entries is not
// reported.
void check_titles(const ProgramState& state, std::vector<std::string>& lines) {
  const auto counts = symbols_by_library(state);
  for (int id = 1; id <= HighestLibraryId; ++id) {
    const std::size_t count = counts[static_cast<std::size_t>(id)];
    if (count == 0) continue;
    Byte title[TitleBytes + 1];
    library_title(state, id, title);
    if (title[0] == 0)
      lines.push_back(line_of("library %d: %s has %zu symbols but no title", id,
                              file_name_of(id).c_str(), count));
  }
}

}  // namespace

void read_index_copies(ProgramState& state, IndexCopies& copies) {
  // Drops the results of an earlier call, so that slots skipped below as empty do not keep old
  // paths or bytes.
  copies = IndexCopies{};
  for (std::size_t slot = 0; slot < DirectorySlotCount; ++slot) {
    const Byte* directory = state.LibraryDirectories[slot].data();
    if (directory[0] == 0) continue;
    Byte path[PathBufferBytes];
    join_path(path, directory, IndexFileName);
    copies.paths[slot] = host_chars(path);
    StreamPointer stream = open_in_dir(state.drives, directory, IndexFileName, "rb");
    if (stream) {
      const bool whole = read_whole(*stream, copies.bytes[slot]);
      close_stream(stream);
      copies.found[slot] = whole ? IndexCopy::Read : IndexCopy::Unreadable;
    } else if (file_exists_in_dir(state.drives, directory, IndexFileName)) {
      // The file is there but does not open, which is kept apart from a directory that has no
      // copy.
      copies.found[slot] = IndexCopy::Unreadable;
    }
    // The lowest slot with a copy becomes the reference even if that copy is unreadable: with slot
    // 1 unreadable and slot 2 read, slot 1 is chosen.
    if (copies.index.search != SlotSearch::Found && copies.found[slot] != IndexCopy::Absent)
      copies.index = {SlotSearch::Found, static_cast<std::uint16_t>(slot)};
  }
}

void load_index_image(ProgramState& state, const std::string& bytes) {
  Byte* image = state.buffers.SymbolIndex.get();
  // Clears the whole image, so that a shorter file leaves no words of the one loaded before it.
  std::memset(image, 0, SymbolIndexBytes);
  // Bytes beyond the image and an odd last byte are dropped: 1001 bytes load as 500 words.
  const std::size_t words = std::min(bytes.size(), SymbolIndexBytes) / 2;
  std::memcpy(image, bytes.data(), 2 * words);
  state.index.IndexWordCount = static_cast<std::uint16_t>(words);
  // Without the test for 0, an empty file would wrap around to 65535.
  state.index.HighestSymbolNumber = static_cast<std::uint16_t>(words == 0 ? 0 : words - 1);
}

// Each line is a keyword and its values, separated by tabs. Libraries come in order of id, and
// those without a symbol in the index are left out.
std::vector<std::string> index_listing(const ProgramState& state, const IndexCopies& copies) {
  std::vector<std::string> lines;
  const auto slot = copies.index.slot;
  lines.push_back(line_of("index\t%s\t%zu", copies.paths[slot].c_str(), copies.bytes[slot].size()));
  const auto counts = symbols_by_library(state);
  for (int id = 1; id <= HighestLibraryId; ++id) {
    const std::size_t count = counts[static_cast<std::size_t>(id)];
    if (count == 0) continue;
    Byte title[TitleBytes + 1];
    library_title(state, id, title);
    lines.push_back(line_of("library\t%d\t%s\t%s\t%zu", id, file_name_of(id).c_str(),
                            host_chars(title), count));
  }
  // The counter as it stands in the header, without its padding.
  const Byte* counter = state.buffers.SymbolIndex.get() + UpdateCounterOffset;
  std::string counter_text;
  // Stops at the first zero byte or after four bytes, as the field need not end with a zero.
  for (std::size_t i = 0; i < UpdateCounterBytes && counter[i] != 0; ++i)
    counter_text.push_back(static_cast<char>(counter[i]));
  // Turns "  42" into "42". If there are only blanks, the search returns npos and the erase
  // empties the text.
  counter_text.erase(0, counter_text.find_first_not_of(' '));
  lines.push_back("counter\t" + counter_text);
  // Searched for word by word, because the index may end in unused entries: of 1000 words with the
  // last used one at 950, this gives 950 while the line below gives 1000.
  std::size_t highest = 0;
  for (std::size_t k = FirstSymbolNumber; k < state.index.IndexWordCount; ++k)
    if (index_word(state, k) != 0) highest = k;
  lines.push_back(line_of("highest\t%zu", highest));
  lines.push_back(line_of("words\t%u", unsigned{state.index.IndexWordCount}));
  return lines;
}

// Goes from the files as a whole to single entries, and the lines keep that order. An empty result
// means that none of the checks found anything to report.
std::vector<std::string> index_inconsistencies(const ProgramState& state, const IndexCopies& copies,
                                               const LibraryFiles& files) {
  std::vector<std::string> lines;
  check_length(copies, lines);
  check_copies(copies, files, lines);
  for (const std::string& directory : files.unreadable_directories)
    lines.push_back(line_of("%s: the directory cannot be read", directory.c_str()));
  for (int id = 1; id <= HighestLibraryId; ++id) {
    const LibraryFile& library = files.by_id[static_cast<std::size_t>(id)];
    // Libraries that were not found are left to check_entries(), which names them only if a symbol
    // points to them.
    if (library.slot >= 0 && !library.problem.empty())
      lines.push_back(
          line_of("%s: cannot be linked: %s", library.path.c_str(), library.problem.c_str()));
  }
  // These two look in opposite directions: from index entries to library records, then from
  // library symbols back to the index.
  check_entries(state, files, lines);
  check_library_symbols(state, files, lines);
  check_titles(state, lines);
  return lines;
}
