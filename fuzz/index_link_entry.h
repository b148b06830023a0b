#pragma once
// Fuzz entry for index loading followed by linking: the input holds an index file and a library
// file. After loading, linking and writing, the index written must fit the 64000-byte image and
// hold exactly the words up to the highest symbol number.

#include <string>

#include "fuzz_harness.h"
#include "index/index_file.h"
#include "index/linking.h"

namespace fuzz {

/// Loads the first part of the input as INDEX.VSL, links the rest as a library file and writes
/// the index back; the empty text when all is well, else the problem. Byte 0 chooses the
/// library's name, bytes 1 and 2 give the index file's length (little-endian).
inline std::string fuzz_index_link(const std::uint8_t* data, std::size_t size) {
  static constexpr const char* names[] = {"DLIB5.VSL",     "DLIB127.VSL", "DLIB1.VSL",
                                          "DLIB0.VSL",     "DLIB128.VSL", "DLIB.VSL",
                                          "DLIB99999.VSL", "D7.VSL"};
  std::string input = input_bytes(data, size);
  if (input.size() < 3) return {};
  const char* name = names[static_cast<unsigned char>(input[0]) % std::size(names)];
  std::size_t index_bytes = static_cast<unsigned char>(input[1]) |
                            static_cast<std::size_t>(static_cast<unsigned char>(input[2])) << 8;
  index_bytes = std::min(index_bytes, input.size() - 3);
  install_fixture::ScratchDirectory scratch;
  std::string directory = scratch.path + "/LIB";
  install_fixture::put_file(directory + "/INDEX.VSL", input.substr(3, index_bytes));
  install_fixture::put_file(directory + "/" + name, input.substr(3 + index_bytes));
  TestProgram program(drive_map({{'C', scratch.path}}), scratch.path);
  program.allocate();
  program.display.type("        ");
  ProgramState& state = *program.state;
  static constexpr Byte slot_directory[] = "C:\\LIB";
  std::copy(std::begin(slot_directory), std::end(slot_directory),
            state.LibraryDirectories[1].begin());
  try {
    if (load_index(state, 1) != IndexLoad::Loaded) return {};
    link_library_file(state, reinterpret_cast<const Byte*>(name), slot_directory);
    std::uint16_t highest = state.index.HighestSymbolNumber;
    if (write_index(state, 1) != IndexWrite::Written) return {};
    std::string written = install_fixture::get_file(directory + "/INDEX.VSL");
    if (written.size() > SymbolIndexBytes) return "the index written is larger than the image";
    if (written.size() % 2 != 0) return "the index written holds half a word";
    if (highest < SymbolIndexWords && written.size() != 2 * (std::size_t{highest} + 1))
      return "the index written does not end at the highest symbol number";
  } catch (const ProgramEnd&) {
    return "an error screen waited for more keys than an error needs";
  }
  return {};
}

}  // namespace fuzz
