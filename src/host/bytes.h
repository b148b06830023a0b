#pragma once
// Code page 437 byte strings: the system's texts are bytes, never signed chars.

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
