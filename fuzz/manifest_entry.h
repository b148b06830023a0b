#pragma once
// Fuzz entry for the manifest reader: the input is LIBGRAFT.DAT on drive A:. The rows read must
// be terminated, hold no blank in a name, and equal those of a plain reading of the records.

#include <string>
#include <vector>

#include "fuzz_harness.h"
#include "transfer/manifest.h"

namespace fuzz {

// One record as a plain reading of the file gives it.
struct ExpectedRow {
  std::string name;
  std::string description;
};

/// The rows of a manifest read plainly: DOS text (CR LF as LF, 0x1A ends), one record a line;
/// the name is the line's first 16 characters (fewer when the line ends sooner) up to the first
/// blank, the description the rest of the line cut to 21 characters. A line of blanks alone is
/// skipped; an empty name ends the list; the end of the file ends a last record as a line end
/// does. More than 127 records: the manifest is refused (too_long).
inline std::vector<ExpectedRow> expected_manifest(const std::string& file, bool& too_long) {
  std::string text;
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (file[i] == 0x1A) break;
    if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    text.push_back(file[i]);
  }
  too_long = false;
  std::vector<ExpectedRow> rows;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const bool file_ended = end == std::string::npos;
    const std::string line = text.substr(at, file_ended ? std::string::npos : end - at);
    at = file_ended ? text.size() : end + 1;
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    ExpectedRow row;
    row.name = line.substr(0, 16);
    row.name = row.name.substr(0, row.name.find_first_of(std::string(" \0", 2)));
    if (row.name.empty()) break;
    const std::string description = line.size() > 16 ? line.substr(16) : std::string();
    row.description = description.substr(0, description.find('\0')).substr(0, 21);
    if (rows.size() == 127) {
      too_long = true;
      return {};
    }
    rows.push_back(row);
  }
  return rows;
}

/// Reads the input as a manifest; the empty text when all is well, else the problem.
inline std::string fuzz_manifest(const std::uint8_t* data, std::size_t size) {
  install_fixture::ScratchDirectory scratch;
  std::string file = input_bytes(data, size);
  install_fixture::put_file(scratch.path + "/LIBGRAFT.DAT", file);
  TestProgram program(drive_map({{'A', scratch.path}}));
  ProgramState& state = *program.state;
  static constexpr Byte drive[] = "A:";
  bool too_long = false;
  std::vector<ExpectedRow> expected = expected_manifest(file, too_long);
  const ManifestRead result = read_manifest(state, drive);
  if (too_long)
    return result == ManifestRead::TooLong ? "" : "a manifest of too many records was taken";
  if (result != ManifestRead::Read) return "a readable manifest was refused";
  std::size_t row = 0;
  for (; row < ManifestRows; ++row) {
    const ManifestEntry& entry = state.Manifest[row];
    if (!terminated(entry.name.data(), ManifestNameBytes)) return "a name is not terminated";
    if (!terminated(entry.description.data(), ManifestDescriptionBytes))
      return "a description is not terminated";
    if (entry.name[0] == 0) break;
    if (field_text(entry.name.data()).find(' ') != std::string::npos) return "a name holds a blank";
    if (row >= expected.size()) return "row " + std::to_string(row) + " is one too many";
    if (field_text(entry.name.data()) != expected[row].name)
      return "row " + std::to_string(row) + " has the name '" + field_text(entry.name.data()) +
             "', not '" + expected[row].name + "'";
    if (field_text(entry.description.data()) != expected[row].description)
      return "row " + std::to_string(row) + " has the description '" +
             field_text(entry.description.data()) + "', not '" + expected[row].description + "'";
  }
  if (row == ManifestRows) return "the table has no end mark";
  if (row != expected.size())
    return "the table ends after " + std::to_string(row) + " rows, not " +
           std::to_string(expected.size());
  return {};
}

}  // namespace fuzz
