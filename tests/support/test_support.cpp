#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "libgraft-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::string TempDir::operator/(std::string_view relative) const {
  return path + "/" + std::string(relative);
}

bool file_exists(const std::string& path) {
  return fs::exists(path);
}

std::int64_t modified_seconds(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

std::vector<std::string> directory_names(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

void make_directory(const std::string& path) {
  fs::create_directories(path);
}

TestProgram::TestProgram(DriveMap map, std::string working_directory, long fail_at) {
  files.fail_call(fail_at);
  if (working_directory.empty())
    working_directory =
        map.directories[0].empty() ? fs::current_path().string() : map.directories[0].front();
  drives = std::make_unique<DosDrives>(files, std::move(map), working_directory);
  state = std::make_unique<ProgramState>(display, *drives);
}

void TestProgram::allocate() {
  allocate_test_buffers(*state);
}

void allocate_test_buffers(ProgramState& state) {
  Buffers& buffers = state.buffers;
  buffers.SymbolIndex = std::make_unique<Byte[]>(SymbolIndexBytes);
  buffers.LibraryCatalogue = std::make_unique<std::uint16_t[]>(CatalogueEntries);
  buffers.CatalogueBackup = std::make_unique<Byte[]>(CatalogueBytes);
  buffers.CopyBuffer = std::make_unique<Byte[]>(MaximumCopyBlocks * CopyBlockBytes);
  buffers.CopyBufferSize = static_cast<std::uint16_t>(MaximumCopyBlocks * CopyBlockBytes);
}

std::string times(unsigned char glyph, std::size_t count) {
  return std::string(count, static_cast<char>(glyph));
}

void fill_screen(MemoryDisplay& display) {
  for (int row = 0; row < ScreenRows; ++row)
    for (int column = 0; column < ScreenColumns; ++column) {
      display.move_cursor(column, row);
      display.write_cell('~', 0x0F);
    }
}

std::vector<std::string> screen_rows(const MemoryDisplay& display) {
  std::vector<std::string> rows;
  for (int r = 0; r < ScreenRows; ++r) rows.push_back(display.trimmed_row(r));
  return rows;
}

KeyCode WaitRecordingDisplay::wait_key(bool discard_typed_ahead) {
  pictures.push_back(screen_rows(*this));
  return MemoryDisplay::wait_key(discard_typed_ahead);
}

DriveMap drive_map(std::initializer_list<std::pair<char, std::string>> drives) {
  DriveMap map;
  for (const auto& [letter, directory] : drives)
    map.directories[static_cast<std::size_t>(std::toupper(letter) - 'A')].push_back(directory);
  return map;
}

void set_slot(ProgramState& state, std::size_t slot, std::string_view dos_directory) {
  auto& text = state.LibraryDirectories.at(slot);
  text.fill(0);
  const std::string_view kept = dos_directory.substr(0, text.size() - 1);  // and its NUL
  std::copy(kept.begin(), kept.end(), text.begin());
}

std::string pattern(std::size_t size, unsigned seed) {
  return generated_bytes(size, seed * 2654435761u + 1);
}

std::string generated_bytes(std::size_t size, unsigned state) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}
