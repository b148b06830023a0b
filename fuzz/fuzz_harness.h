#pragma once
// What every fuzz entry shares: a fresh program on fixture drives in a scratch directory, and
// the bytes of an input as a host string.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "install_fixture.h"
#include "test_support.h"

namespace fuzz {

/// The input as a byte string.
inline std::string input_bytes(const std::uint8_t* data, std::size_t size) {
  return size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

/// Whether a zero-terminated byte field holds its terminator within its size.
inline bool terminated(const Byte* field, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (field[i] == 0) return true;
  return false;
}

/// A field as a host string, up to its terminator.
inline std::string field_text(const Byte* field) {
  return reinterpret_cast<const char*>(field);
}

}  // namespace fuzz
