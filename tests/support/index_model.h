#pragma once
// The index file as the file formats describe it, computed from the old index and the libraries
// a test lays out: the index a completed installation writes and the one a repair writes. The
// one model of the index for every test. Header only and without the test framework, so that
// the benchmarks share it.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "little_endian.h"

namespace index_model {

/// Row 1 to 51 of the title table, without its padding.
inline std::string title_of_row(int row) {
  if (row <= 4) return row <= 2 ? "Symbol #1 & #2" : "Symbol #3 & #4";
  if (row <= 16) return "Symbol Library #" + std::to_string(row);
  if (row <= 19) return "Custom Library #" + std::to_string(row - 16);
  if (row == 20) return "Sample Library";
  if (row == 21) return "Vellora Studio";
  return "Optional Library #" + std::to_string(row - 21);
}

/// The title number that the linker gives a description: the first row of the title table
/// that equals it, or 0 for none.
inline int title_number(const std::string& description) {
  for (int row = 1; row <= 51; ++row) {
    if (title_of_row(row) == description) return row;
  }
  return 0;
}

/// The 1020 bytes of the title table, 51 rows of 20 characters padded with blanks.
inline std::string title_table() {
  std::string table;
  for (int row = 1; row <= 51; ++row) {
    std::string title = title_of_row(row);
    title.resize(20, ' ');
    table += title;
  }
  return table;
}

/// Word k of an index image held as bytes: from word 1000 on, the entry of symbol number k.
inline std::uint16_t index_word(const std::string& image, std::size_t k) {
  return word_at(image, 2 * k);
}

/// Sets word k of an index image held as bytes.
inline void set_index_word(std::string& image, std::size_t k, std::uint16_t value) {
  put_word(image, 2 * k, value);
}

// The index that a completed installation writes: the old index file loaded into the 64,000
// bytes of the image (its whole words), the header stamped and every installed library linked
// in the order the run links them.
class InstalledIndex {
 public:
  /// The image as the old index file loads it.
  explicit InstalledIndex(const std::string& old)
      : old_words(old.size() / 2), highest(old.size() / 2 - 1) {
    image.replace(0, 2 * old_words, old.substr(0, 2 * old_words));
  }

  /// The header as the run writes it: the product and the word VERSION, the update counter one
  /// more than the old one's, the two notices (bytes 50 to 149) and the title table.
  void stamp(const std::string& notices) {
    image.replace(0, 28, "VELLORA STUDIO       VERSION");
    const std::string counter = std::to_string(std::stoi(image.substr(29, 4)) + 1);
    image.replace(29, 4, std::string(4 - counter.size(), ' ') + counter);
    image.replace(50, 100, notices);
    image.replace(300, 1020, title_table());
  }

  /// Links a library: the old index's entries of its id cleared, its title number entered when
  /// its description is a title, and its symbols entered as id x 512 + position.
  void link(int id, const std::string& description, const std::vector<std::uint16_t>& symbols) {
    for (std::size_t k = 1000; k < old_words; ++k)
      if (index_word(image, k) >> 9 == id) set_index_word(image, k, 0);
    if (int title = title_number(description); title != 0)
      image[static_cast<std::size_t>(150 + id)] = static_cast<char>(title);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      set_index_word(image, symbols[i],
                     static_cast<std::uint16_t>(static_cast<std::size_t>(id) * 512 + i));
      highest = std::max<std::size_t>(highest, symbols[i]);
    }
  }

  /// The index file written: every word up to the highest symbol number there is.
  std::string file() const { return image.substr(0, 2 * (highest + 1)); }

 private:
  std::string image = std::string(64000, '\0');
  std::size_t old_words;
  std::size_t highest;
};

// The symbol numbers of a library file, record by record.
using LibrarySymbols = std::map<int, std::vector<std::uint16_t>>;

/// The index that a repair must write: the old index with its header kept but for the update
/// counter (counter_after) and the title numbers of libraries that have no file (cleared); every
/// library file's symbols entered in id order as id x 512 + record; an old entry kept where the
/// file it names holds its symbol at that record (so that a number two libraries hold stays with
/// the one it was linked to); never shorter than the old file's whole words.
inline std::string repaired_index(const std::string& old, const LibrarySymbols& files,
                                  const std::string& counter_after) {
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
      set_index_word(image, symbols[i], static_cast<std::uint16_t>(id * 512 + static_cast<int>(i)));
      highest = std::max<std::size_t>(highest, symbols[i]);
    }
  }
  for (std::size_t k = 1000; k < old_words; ++k) {
    const std::uint16_t entry = index_word(old, k);
    const auto file = files.find(entry >> 9);
    const std::size_t record = entry & 0x1FF;
    if (entry != 0 && file != files.end() && record < file->second.size() &&
        file->second[record] == k)
      set_index_word(image, k, entry);
  }
  image.resize(2 * (highest + 1));
  return image;
}

}  // namespace index_model
