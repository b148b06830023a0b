#include "transfer/manifest.h"

#include <algorithm>

#include "transfer/paths.h"

namespace {

constexpr std::size_t NameFieldBytes = 16;
constexpr std::size_t DescriptionCharacters = ManifestDescriptionBytes - 1;
constexpr std::size_t ListedRows = ManifestRows - 1;  // the last row is always the end mark
constexpr Byte Blank = 0x20;
constexpr Byte LineFeed = 0x0A;
constexpr int HighestLibraryId = 127;

static_assert(ManifestNameBytes == NameFieldBytes + 1);
static_assert(ManifestRows == 128 && ManifestDescriptionBytes == 22);

// How the reading of one line of the manifest ended.
enum class LineRead { Record, BlankLine, EndOfList, Failed };

// How the reading of the whole manifest ended.
enum class RecordsRead { Whole, TooMany, Failed };

// Reads one description up to its line feed; whatever lies beyond 21 characters is skipped so that
// the next record stays aligned. Clears blank when the line holds anything but blanks. False on a
// read error.
bool read_description(DosStream& stream, ManifestEntry& row, bool& blank) {
  std::size_t length = 0;
  for (;;) {
    const int byte = read_stream_byte(stream);
    if (byte < 0) {
      if (stream.error()) return false;
      break;
    }
    if (byte == LineFeed) break;
    if (byte != Blank) blank = false;
    if (length < DescriptionCharacters) row.description[length++] = static_cast<Byte>(byte);
  }
  row.description[length] = 0;
  return true;
}

// Reads one line into the row. A line end inside the name field ends the record there, with no
// description, and so does the end of the file: a last record without a line end is listed as
// it would be with one, never dropped unseen. An empty name ends the list. A line of blanks
// alone is no record, and the reading goes on behind it.
LineRead read_line_record(DosStream& stream, ManifestEntry& row) {
  std::size_t length = 0;
  bool line_ended = false;
  bool blank = true;
  while (length < NameFieldBytes) {
    const int byte = read_stream_byte(stream);
    if (byte < 0) {
      if (stream.error()) return LineRead::Failed;
      if (length == 0) return LineRead::EndOfList;
      line_ended = true;
      break;
    }
    if (byte == LineFeed) {
      line_ended = true;
      break;
    }
    if (byte != Blank) blank = false;
    row.name[length++] = static_cast<Byte>(byte);
  }
  row.name[length] = 0;
  row.description[0] = 0;
  if (!line_ended && !read_description(stream, row, blank)) return LineRead::Failed;
  if (blank) return LineRead::BlankLine;
  // The name ends at its first blank.
  std::replace(row.name.begin(), row.name.begin() + static_cast<std::ptrdiff_t>(length), Blank,
               Byte{0});
  return row.name[0] == 0 ? LineRead::EndOfList : LineRead::Record;
}

// Reads the records into the table and ends it with the end mark; TooMany when the file holds
// more records than the table lists, Failed on a read error other than the end of the file.
RecordsRead read_records(DosStream& stream, std::array<ManifestEntry, ManifestRows>& table) {
  std::size_t row = 0;
  for (;;) {
    ManifestEntry entry;
    const LineRead read = read_line_record(stream, entry);
    if (read == LineRead::Failed) return RecordsRead::Failed;
    if (read == LineRead::EndOfList) break;
    if (read == LineRead::BlankLine) continue;
    if (row == ListedRows) return RecordsRead::TooMany;
    table[row++] = entry;
  }
  table[row].name[0] = 0;
  return RecordsRead::Whole;
}

// Whether the text starts with the word, compared in capitals; moves the text past it.
bool take_word(const Byte*& text, const char* word) {
  for (; *word != 0; ++word, ++text)
    if (ascii_upper(*text) != static_cast<Byte>(*word)) return false;
  return true;
}

}  // namespace

bool is_library_file_name(const Byte* name) {
  const Byte* at = name;
  if (!take_word(at, "DLIB")) return false;
  if (*at < '1' || *at > '9') return false;  // no leading zero, no id 0
  int id = 0;
  for (int digits = 0; *at >= '0' && *at <= '9'; ++at, ++digits) {
    if (digits == 3) return false;
    id = id * 10 + (*at - '0');
  }
  if (id > HighestLibraryId) return false;
  return take_word(at, ".VSL") && *at == 0;
}

ManifestRead read_manifest(ProgramState& state, const Byte* directory) {
  StreamPointer stream = open_in_dir(state.drives, directory, cp437("LIBGRAFT.DAT"), "rt");
  if (!stream) return ManifestRead::Unreadable;
  // Read into a copy, so that a damaged diskette leaves the table as it was.
  std::array<ManifestEntry, ManifestRows> table = state.Manifest;
  const RecordsRead read = read_records(*stream, table);
  close_stream(stream);
  if (read == RecordsRead::Failed) return ManifestRead::Unreadable;
  if (read == RecordsRead::TooMany) return ManifestRead::TooLong;
  state.Manifest = table;
  return ManifestRead::Read;
}
