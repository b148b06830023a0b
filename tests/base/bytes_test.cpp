#include "base/bytes.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Four stored bytes and the numbers they hold in each byte order, written out by hand.
struct NumberCase {
  const char* name;
  std::array<Byte, 4> bytes;
  std::uint16_t word;        // the first two, low byte first
  std::uint32_t low_first;   // all four, low byte first
  std::uint32_t high_first;  // all four, high byte first
};

const NumberCase NUMBERS[] = {
    {"zero", {0x00, 0x00, 0x00, 0x00}, 0x0000, 0x00000000, 0x00000000},
    {"every byte its own", {0x34, 0x12, 0x78, 0x56}, 0x1234, 0x56781234, 0x34127856},
    {"bytes of the upper half", {0xFF, 0x80, 0x01, 0xFE}, 0x80FF, 0xFE0180FF, 0xFF8001FE},
    {"a FAT32 end mark", {0xF8, 0xFF, 0xFF, 0x0F}, 0xFFF8, 0x0FFFFFF8, 0xF8FFFF0F},
    {"all ones", {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
};

TEST(Bytes, StoredNumbersAreReadInTheirByteOrder) {
  for (const NumberCase& c : NUMBERS) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(little_endian_word(c.bytes.data()), c.word);
    EXPECT_EQ(little_endian_long(c.bytes.data()), c.low_first);
    EXPECT_EQ(big_endian_long(c.bytes.data()), c.high_first);
  }
}

TEST(Bytes, NumbersAreStoredLowByteFirstAndNothingAroundThem) {
  for (const NumberCase& c : NUMBERS) {
    SCOPED_TRACE(c.name);
    // A guard byte on each side must keep its value.
    std::array<Byte, 6> word{0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
    put_little_endian_word(word.data() + 1, c.word);
    EXPECT_EQ(word, (std::array<Byte, 6>{0xA5, c.bytes[0], c.bytes[1], 0xA5, 0xA5, 0xA5}));
    std::array<Byte, 6> number{0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
    put_little_endian_long(number.data() + 1, c.low_first);
    EXPECT_EQ(number,
              (std::array<Byte, 6>{0x5A, c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3], 0x5A}));
  }
}

}  // namespace
