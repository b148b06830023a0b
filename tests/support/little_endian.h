#pragma once
// Little-endian numbers in byte strings, as the index, the library files and the FAT structures
// hold them: the one place the tests write and read them. Header only and without the test
// framework, so that the benchmarks share it.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// The width bytes (one to four) of a little-endian field that holds value.
inline std::string little_endian(std::uint32_t value, std::size_t width) {
  std::string bytes;
  for (std::size_t i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}

/// The value of a little-endian field of up to four bytes.
inline std::uint32_t little_endian_value(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;)
    value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

/// The little-endian 16-bit word at byte offset at; out of range throws, so that a test reading
/// past a short file fails rather than reads whatever lies there.
inline std::uint16_t word_at(std::string_view bytes, std::integral auto at) {
  const auto n = static_cast<std::size_t>(at);
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(n)) |
                                    static_cast<unsigned char>(bytes.at(n + 1)) << 8);
}

/// Writes value as a little-endian 16-bit word at byte offset at, first padding bytes with zeros
/// to hold it where they are shorter.
inline void put_word(std::string& bytes, std::integral auto at, std::uint16_t value) {
  const auto n = static_cast<std::size_t>(at);
  if (bytes.size() < n + 2) bytes.resize(n + 2, '\0');
  bytes[n] = static_cast<char>(value & 0xFF);
  bytes[n + 1] = static_cast<char>(value >> 8);
}
