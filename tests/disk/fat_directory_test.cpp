// The writer's index of a directory read again: brought up to date from the slots that changed,
// it must find every name as an index made afresh from the same bytes does, whatever changed
// between the two reads (files added, deleted, renamed, the directory grown or cut short, long
// names and labels, names that differ only in case).

#include "disk/fat/fat_directory.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char* Names[] = {"DLIB1   VSL", "dlib1   vsl", "INDEX   VSL", "KEEP    BIN",
                                 "A       DAT", "B       DAT", "C       DAT", "D       DAT"};

// A number below n.
std::size_t pick(std::mt19937& random, std::size_t n) {
  return random() % n;
}

FatLayout layout_of() {
  FatLayout layout;
  layout.type = FatType::Fat16;
  return layout;
}

// One slot of a directory's bytes, made from a choice of what it holds.
void fill_slot(Byte* raw, unsigned choice) {
  std::fill(raw, raw + FatEntryBytes, Byte{0});
  const unsigned kind = choice % 10;
  if (kind == 0) return;  // the end mark
  const std::string name = Names[choice / 10 % std::size(Names)];
  std::copy(name.begin(), name.end(), raw);
  if (kind == 1) raw[DirectoryEntry::Name] = DirectoryEntry::DeletedMark;
  if (kind == 2) raw[DirectoryEntry::Attributes] = FatLongName;
  if (kind == 3) raw[DirectoryEntry::Attributes] = FatVolumeLabel;
  if (kind == 4) raw[DirectoryEntry::Attributes] = FatDirectory;
}

DirectoryOnDisk directory_of(const std::vector<unsigned>& choices) {
  DirectoryOnDisk directory;
  directory.bytes.resize(choices.size() * FatEntryBytes);
  for (std::size_t slot = 0; slot < choices.size(); ++slot)
    fill_slot(directory.bytes.data() + slot * FatEntryBytes, choices[slot]);
  return directory;
}

std::vector<unsigned> random_choices(std::mt19937& random, std::size_t slots) {
  std::vector<unsigned> choices(slots);
  // End marks made rare, so that most of the directory lies before the first.
  for (unsigned& choice : choices) {
    choice = static_cast<unsigned>(pick(random, 80));
    if (choice % 10 == 0 && pick(random, 6) != 0) choice += 5;
  }
  return choices;
}

void expect_same_index(const DirectoryOnDisk& updated, const DirectoryOnDisk& fresh,
                       const std::string& what) {
  EXPECT_EQ(updated.free_from, fresh.free_from) << what;
  for (const char* name : Names) {
    const std::optional<FatFound> a = updated.find(reinterpret_cast<const Byte*>(name));
    const std::optional<FatFound> b = fresh.find(reinterpret_cast<const Byte*>(name));
    ASSERT_EQ(a.has_value(), b.has_value()) << what << ": " << name;
    if (a) {
      EXPECT_EQ(a->slot, b->slot) << what << ": " << name;
      EXPECT_EQ(a->is_directory, b->is_directory) << what << ": " << name;
    }
  }
}

TEST(ReindexDirectory, FindsWhatAFreshIndexFindsAfterAnyChange) {
  std::mt19937 random(1225);
  const FatLayout layout = layout_of();
  for (int round = 0; round < 400; ++round) {
    std::vector<unsigned> before_choices = random_choices(random, 1 + pick(random, 40));
    std::vector<unsigned> after_choices = before_choices;
    // A few slots changed, and the directory grown or cut short now and then.
    for (std::size_t n = pick(random, 6); n > 0; --n)
      after_choices[pick(random, after_choices.size())] = static_cast<unsigned>(pick(random, 80));
    if (pick(random, 3) == 0) after_choices.resize(after_choices.size() + pick(random, 20), 5);
    if (pick(random, 5) == 0) after_choices.resize(1 + pick(random, after_choices.size()));

    DirectoryOnDisk before = directory_of(before_choices);
    index_directory(layout, before);
    DirectoryOnDisk updated = directory_of(after_choices);
    reindex_directory(layout, before, updated);
    DirectoryOnDisk fresh = directory_of(after_choices);
    index_directory(layout, fresh);
    expect_same_index(updated, fresh, "round " + std::to_string(round));
    if (HasFailure()) return;
  }
}

// The slot DOS finds for a name: the first listed entry of that name, whatever its case.
std::optional<std::uint32_t> first_of(const DirectoryOnDisk& directory, const char* asked) {
  for (std::size_t at = 0; at + FatEntryBytes <= directory.bytes.size(); at += FatEntryBytes) {
    const Byte* raw = directory.bytes.data() + at;
    const FatSlot kind = fat_entry_kind(raw);
    if (kind == FatSlot::End) break;
    if (kind == FatSlot::Skip) continue;
    bool same = true;
    for (std::size_t i = 0; i < DirectoryEntry::NameBytes; ++i)
      same = same && ascii_upper(raw[i]) == ascii_upper(static_cast<Byte>(asked[i]));
    if (same) return static_cast<std::uint32_t>(at / FatEntryBytes);
  }
  return std::nullopt;
}

TEST(IndexDirectory, FindsTheFirstEntryOfANameInAnyCase) {
  std::mt19937 random(2512);
  const FatLayout layout = layout_of();
  for (int round = 0; round < 400; ++round) {
    DirectoryOnDisk directory = directory_of(random_choices(random, 1 + pick(random, 60)));
    index_directory(layout, directory);
    for (const char* name : Names) {
      const std::optional<FatFound> found = directory.find(reinterpret_cast<const Byte*>(name));
      const std::optional<std::uint32_t> expected = first_of(directory, name);
      ASSERT_EQ(found.has_value(), expected.has_value()) << "round " << round << ": " << name;
      if (found) {
        EXPECT_EQ(found->slot, *expected) << "round " << round << ": " << name;
      }
    }
  }
}

}  // namespace
