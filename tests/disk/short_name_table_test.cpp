// The flat table of slots by short name, against a plain multimap of the same names and slots:
// names that collide, are added twice, removed from the middle of a run, and the table grown
// past its first size. (These names have hashes of their own, so each name's slots are exactly
// those the table visits.)

#include "disk/fat/short_name_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

namespace {

ShortNameKey key_of(const std::string& name) {
  std::string padded = name;
  padded.resize(11, ' ');
  return short_name_key(reinterpret_cast<const Byte*>(padded.data()));
}

std::set<std::uint32_t> slots_in(const ShortNameTable& table, const ShortNameKey& key) {
  std::set<std::uint32_t> slots;
  table.each(key, [&](std::uint32_t slot) { slots.insert(slot); });
  return slots;
}

TEST(ShortNameTable, FindsEverySlotOfANameAfterAddsAndRemovesInAnyOrder) {
  // Few names for many slots, so that runs of the table are long and removals shift them.
  std::mt19937 random(20261225);
  std::multimap<std::string, std::uint32_t> model;
  ShortNameTable table;
  const std::string names[] = {"DLIB1   VSL", "dlib1   vsl", "INDEX   VSL", "KEEP    BIN",
                               "A",           "B",           "C",           "D",
                               "E",           "F",           "G",           "H"};
  for (int step = 0; step < 20000; ++step) {
    const std::string name = names[random() % std::size(names)];
    std::string upper = name;
    for (char& c : upper) c = ascii_upper(c);
    upper.resize(11, ' ');
    const auto slot = static_cast<std::uint32_t>(random() % 300);
    if (random() % 3 != 0) {
      table.add(key_of(name), slot);
      model.emplace(upper, slot);
    } else {
      table.remove(key_of(name), slot);
      const auto [first, last] = model.equal_range(upper);
      for (auto at = first; at != last; ++at)
        if (at->second == slot) {
          model.erase(at);
          break;
        }
    }
    if (step % 97 != 0) continue;
    for (const std::string& asked : names) {
      std::string upper_asked = asked;
      for (char& c : upper_asked) c = ascii_upper(c);
      upper_asked.resize(11, ' ');
      std::set<std::uint32_t> expected;
      const auto [first, last] = model.equal_range(upper_asked);
      for (auto at = first; at != last; ++at) expected.insert(at->second);
      ASSERT_EQ(slots_in(table, key_of(asked)), expected) << asked << " at step " << step;
    }
  }
}

TEST(ShortNameTable, TwentyThousandNamesAreEachFound) {
  ShortNameTable table;
  for (std::uint32_t n = 0; n < 20000; ++n) table.add(key_of("F" + std::to_string(n) + "DAT"), n);
  for (std::uint32_t n = 0; n < 20000; n += 37) {
    EXPECT_EQ(slots_in(table, key_of("F" + std::to_string(n) + "DAT")), std::set<std::uint32_t>{n});
  }
  EXPECT_TRUE(slots_in(table, key_of("MISSING")).empty());
  table.clear();
  EXPECT_TRUE(slots_in(table, key_of("F7DAT")).empty());
}

}  // namespace
