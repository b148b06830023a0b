#pragma once
// Code page 437 byte strings: the system's texts are bytes, never signed chars. Numbers stored
// in bytes are read and written here alone, in either byte order.

#include <cstddef>
#include <cstdint>
#include <cstring>

using Byte = unsigned char;

// A 16-bit key value: a character code, or an extended key's scan code x 256.
using KeyCode = std::uint16_t;

// Views a string literal as the zero-terminated code page 437 text it spells.
inline const Byte* cp437(const char* text) {
  return reinterpret_cast<const Byte*>(text);
}

// Length of a zero-terminated code page 437 text.
inline std::size_t text_length(const Byte* text) {
  return std::strlen(reinterpret_cast<const char*>(text));
}

// The same text seen as host characters, for paths and messages.
inline const char* host_chars(const Byte* text) {
  return reinterpret_cast<const char*>(text);
}

// The 16-bit word stored low byte first at bytes, as DOS files and disks keep their words.
constexpr std::uint16_t little_endian_word(const Byte* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// Stores a 16-bit word low byte first at bytes.
constexpr void put_little_endian_word(Byte* bytes, std::uint16_t word) {
  bytes[0] = static_cast<Byte>(word & 0xFF);
  bytes[1] = static_cast<Byte>(word >> 8);
}

// The 32-bit number stored low byte first at bytes.
constexpr std::uint32_t little_endian_long(const Byte* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Stores a 32-bit number low byte first at bytes.
constexpr void put_little_endian_long(Byte* bytes, std::uint32_t value) {
  put_little_endian_word(bytes, static_cast<std::uint16_t>(value & 0xFFFF));
  put_little_endian_word(bytes + 2, static_cast<std::uint16_t>(value >> 16));
}

// The 32-bit number stored high byte first at bytes, as a VHD keeps its numbers.
constexpr std::uint32_t big_endian_long(const Byte* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

// The capital of an ASCII small letter; every other byte as it is. DOS names and answers
// have a case only in ASCII, never in the upper half of code page 437.
constexpr Byte ascii_upper(Byte c) {
  return c >= 'a' && c <= 'z' ? static_cast<Byte>(c - 'a' + 'A') : c;
}

// The same for host characters (host names and paths).
constexpr char ascii_upper(char c) {
  return static_cast<char>(ascii_upper(static_cast<Byte>(c)));
}
