#pragma once
// The index that a repair must write, computed from the old index file and the library files
// the test laid out, as the file formats describe them. Header only.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "install_fixture.h"

namespace index_model {

// The symbol numbers of a library file, record by record.
using LibrarySymbols = std::map<int, std::vector<std::uint16_t>>;

/// The old index with its header kept but for the update counter (counter_after) and the title
/// numbers of libraries that have no file (cleared); every library file's symbols entered in id
/// order as id x 512 + record; an old entry kept where the file it names holds its symbol at
/// that record (so that a number two libraries hold stays with the one it was linked to); never
/// shorter than the old file's whole words.
inline std::string repaired_index(const std::string& old, const LibrarySymbols& files,
                                  const std::string& counter_after) {
  namespace fx = install_fixture;
  const std::size_t old_words = std::min<std::size_t>(old.size(), 64000) / 2;
  std::string image(64000, '\0');
  const std::size_t header_bytes = std::min<std::size_t>(2 * old_words, 2000);
  image.replace(0, header_bytes, old.substr(0, header_bytes));
  image.replace(29, 4, counter_after);
  for (int id = 1; id <= 127; ++id)
    if (files.count(id) == 0) image[static_cast<std::size_t>(150 + id)] = '\0';
  std::size_t highest = old_words - 1;
  for (const auto& [id, symbols] : files) {
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      fx::set_word(image, symbols[i], static_cast<std::uint16_t>(id * 512 + static_cast<int>(i)));
      highest = std::max<std::size_t>(highest, symbols[i]);
    }
  }
  for (std::size_t k = 1000; k < old_words; ++k) {
    const std::uint16_t entry = fx::word(old, k);
    const auto file = files.find(entry >> 9);
    const std::size_t record = entry & 0x1FF;
    if (entry != 0 && file != files.end() && record < file->second.size() &&
        file->second[record] == k)
      fx::set_word(image, k, entry);
  }
  image.resize(2 * (highest + 1));
  return image;
}

}  // namespace index_model
