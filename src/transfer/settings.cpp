#include "transfer/settings.h"

#include <array>
#include <cstring>

#include "console/path_field.h"
#include "transfer/paths.h"

namespace {

inline constexpr std::size_t LineCharacters = 79;
inline constexpr std::size_t LongestDirectory = DirectorySlotBytes - 1;
inline constexpr std::size_t SymbolSlot = 1;
inline constexpr std::size_t TypefaceSlot = 2;

constexpr Byte DEFAULT_WINDOWS_DIRECTORY[] = "C:\\WINDOWS";
constexpr Byte DEFAULT_PRODUCT_DIRECTORY[] = "C:\\WINDOWS\\V&S";
constexpr Byte SYMBOLS_SUBDIRECTORY[] = "\\SYMBOLS";
constexpr Byte SETTINGS_FILE[] = "WIN.INI";
constexpr char SECTION_NAME[] = "[V&S]";
constexpr char SYMBOLS_KEY[] = "SYMBOLS=";
constexpr char TYPEFACES_KEY[] = "TYPEFACES=";
static_assert(sizeof DEFAULT_PRODUCT_DIRECTORY - 1 + sizeof SYMBOLS_SUBDIRECTORY <=
              DirectorySlotBytes);

// One line of the settings file as read: at most 79 characters and the terminator.
using SettingsLine = std::array<Byte, LineCharacters + 1>;

// Reads the next line, at most 79 characters of it and its line feed. The rest of a longer line
// is skipped to its line feed, so that nothing in its tail is taken for a line of its own. False
// at the end of the file or on a read error with nothing read.
bool read_line(DosStream& stream, SettingsLine& line) {
  std::size_t length = 0;
  int byte = 0;
  while (length < LineCharacters) {
    byte = read_stream_byte(stream);
    if (byte < 0) break;
    line[length++] = static_cast<Byte>(byte);
    if (byte == '\n') break;
  }
  line[length] = 0;
  while (length == LineCharacters && byte >= 0 && byte != '\n') byte = read_stream_byte(stream);
  // A read error loses the line, as the end of the file would.
  if (stream.error()) return false;
  return length > 0;
}

void change_to_capitals(SettingsLine& line) {
  for (Byte* at = line.data(); *at != 0; ++at) *at = ascii_upper(*at);
}

const char* line_chars(const SettingsLine& line) {
  return host_chars(line.data());
}

// A line that opens the section: "[V&S]" with no ";" in front of it.
bool starts_section(const SettingsLine& line) {
  const char* section = std::strstr(line_chars(line), SECTION_NAME);
  if (section == nullptr) return false;
  const char* comment = std::strchr(line_chars(line), ';');
  return comment == nullptr || comment > section;
}

// A tab is a blank here, as Windows reads its settings files.
bool is_separator(Byte byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == ';';
}

// Copies the first token behind the key's "=" into the slot; false when no token follows.
// A token longer than a slot holds is passed over and the slot keeps what it held.
bool take_value(const char* value, std::array<Byte, DirectorySlotBytes>& slot) {
  const Byte* start = reinterpret_cast<const Byte*>(value);
  while (*start != 0 && is_separator(*start)) ++start;
  if (*start == 0) return false;
  const Byte* end = start;
  while (*end != 0 && !is_separator(*end)) ++end;
  const std::size_t length = static_cast<std::size_t>(end - start);
  if (length > LongestDirectory) return true;
  std::memcpy(slot.data(), start, length);
  slot[length] = 0;
  return true;
}

void set_slot(std::array<Byte, DirectorySlotBytes>& slot, const Byte* text) {
  const std::size_t length = text_length(text);
  std::memcpy(slot.data(), text, length);
  slot[length] = 0;
}

}  // namespace

void set_up_directories(ProgramState& state) {
  for (auto& slot : state.LibraryDirectories) slot.fill(0);
  std::array<Byte, DirectorySlotBytes> windows_directory{};
  set_slot(windows_directory, DEFAULT_WINDOWS_DIRECTORY);
  prompt_path(state, ScreenNumber::WindowsDirectory, windows_directory.data());
  if (read_windows_settings(state, windows_directory.data()) == SymbolsSetting::Given) return;

  // Slot 0 is the product's own directory whatever Windows directory was typed.
  set_slot(state.LibraryDirectories[0], DEFAULT_PRODUCT_DIRECTORY);
  auto& symbols = state.LibraryDirectories[SymbolSlot];
  set_slot(symbols, DEFAULT_PRODUCT_DIRECTORY);
  std::strcat(reinterpret_cast<char*>(symbols.data()), host_chars(SYMBOLS_SUBDIRECTORY));
  prompt_path(state, ScreenNumber::LibrariesDirectory, symbols.data());
}

SymbolsSetting read_windows_settings(ProgramState& state, const Byte* directory) {
  StreamPointer stream = open_in_dir(state.drives, directory, SETTINGS_FILE, "rt");
  if (!stream) return SymbolsSetting::Absent;
  const SymbolsSetting found = parse_settings(state, *stream);
  close_stream(stream);
  return found;
}

SymbolsSetting parse_settings(ProgramState& state, DosStream& stream) {
  auto& symbols = state.LibraryDirectories[SymbolSlot];
  auto& typefaces = state.LibraryDirectories[TypefaceSlot];
  SettingsLine line{};
  bool in_section = false;
  while (!in_section && read_line(stream, line)) {
    change_to_capitals(line);
    in_section = starts_section(line);
  }
  while (in_section && read_line(stream, line)) {
    if (std::strchr(line_chars(line), '[') != nullptr) break;
    change_to_capitals(line);
    const char* key = std::strstr(line_chars(line), SYMBOLS_KEY);
    auto* slot = &symbols;
    if (key != nullptr) {
      key += sizeof SYMBOLS_KEY - 1;
    } else {
      key = std::strstr(line_chars(line), TYPEFACES_KEY);
      if (key == nullptr) continue;
      key += sizeof TYPEFACES_KEY - 1;
      slot = &typefaces;
    }
    // A key with nothing behind it ends the scan; the lines after it are not read.
    if (!take_value(key, *slot)) break;
  }
  return symbols[0] != 0 ? SymbolsSetting::Given : SymbolsSetting::Absent;
}
