#include "transfer/manifest.h"

#include <algorithm>

#include "transfer/paths.h"

namespace {

constexpr std::size_t NameFieldBytes = 16;
constexpr std::size_t DescriptionCharacters = ManifestDescriptionBytes - 1;
constexpr std::size_t ListedRows = ManifestRows - 1;  // the last row is always the end mark
constexpr Byte Blank = 0x20;
constexpr Byte LineFeed = 0x0A;

static_assert(ManifestNameBytes == NameFieldBytes + 1);
static_assert(ManifestRows == 128 && ManifestDescriptionBytes == 22);

// Reads one description up to its line feed; whatever lies beyond 21 characters is skipped so that
// the next record stays aligned. False on a read error.
bool read_description(DosStream& stream, ManifestEntry& row) {
  std::size_t length = 0;
  for (;;) {
    const int byte = read_stream_byte(stream);
    if (byte < 0) {
      if (stream.error) return false;
      break;
    }
    if (byte == LineFeed) break;
    if (length < DescriptionCharacters) row.description[length++] = static_cast<Byte>(byte);
  }
  row.description[length] = 0;
  return true;
}

// Reads the records into the table; false on a read error other than the end of the file.
bool read_records(DosStream& stream, std::array<ManifestEntry, ManifestRows>& table) {
  for (std::size_t row = 0; row < ListedRows && !stream.at_end; ++row) {
    ManifestEntry& entry = table[row];
    const std::size_t got = read_stream(stream, entry.name.data(), 1, NameFieldBytes);
    if (stream.error) return false;
    if (got < NameFieldBytes) {
      entry.name[0] = 0;
      return true;
    }
    std::replace(entry.name.begin(), entry.name.begin() + NameFieldBytes, Blank, Byte{0});
    entry.name[NameFieldBytes] = 0;
    // The table always ends with an end mark, also when the file ends inside this record.
    table[row + 1].name[0] = 0;
    if (!read_description(stream, entry)) return false;
  }
  return true;
}

}  // namespace

std::int16_t read_manifest(ProgramState& state, const Byte* directory) {
  StreamPointer stream = open_in_dir(state, directory, cp437("LIBGRAFT.DAT"), "rt");
  if (!stream) return -1;
  // Read into a copy, so that a damaged diskette leaves the table as it was.
  std::array<ManifestEntry, ManifestRows> table = state.Manifest;
  const bool read = read_records(*stream, table);
  close_stream(stream);
  if (!read) return -1;
  state.Manifest = table;
  return 0;
}
