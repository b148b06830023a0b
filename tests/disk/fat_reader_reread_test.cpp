// A directory of many clusters read again after another program changed it: the reader that
// brings what it read before up to date, a piece at a time, must find every name and list every
// entry as a reader that reads the disk afresh does, whatever changed (names added, deleted,
// renamed, duplicated in another case, the end mark moved either way, across the pieces).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "disk/fat/fat_volume.h"
#include "disk/image_source.h"
#include "fixed_disks.h"
#include "test_support.h"

namespace {

constexpr int Files = 2300;  // 72 KiB of entries: more than one piece
constexpr const char* RawNames[] = {"DLIB1   VSL", "dlib1   vsl", "INDEX   VSL", "F7      DAT",
                                    "f2299   dat", "NEW     BIN", "A       B  ", "A.B        "};
constexpr const char* Asked[] = {"DLIB1.VSL", "dlib1.vsl", "INDEX.VSL", "F7.DAT",    "f2299.dat",
                                 "F2299.DAT", "NEW.BIN",   "A.B",       "F0.DAT",    "F1000.DAT",
                                 "F2047.DAT", "F2048.DAT", "F2100.DAT", "F2298.DAT", "NONE.TXT"};

// What a reader says of a name in the directory: found or not, and at which slot under which
// stored name.
std::string seen(FatReader& reader, const std::string& name) {
  FatEntry entry;
  VolumePath stored;
  if (reader.find({"LIB", name}, entry, &stored) != 0) return "none";
  return std::to_string(entry.slot) + " " + stored.back();
}

// Every entry a reader lists, by slot and name.
std::string listed(FatReader& reader, std::uint32_t first_cluster) {
  const std::vector<FatEntry>* entries = reader.directory(first_cluster);
  if (entries == nullptr) return "<unreadable>";
  std::string text;
  for (const FatEntry& entry : *entries)
    text += std::to_string(entry.slot) + " " + entry.name + "\n";
  return text;
}

TEST(FatReaderReread, ALargeDirectoryReadAgainFindsWhatAFreshReadFinds) {
  const fixed_disks::DiskKind& kind = fixed_disks::Fat16Mbr;
  TempDir dir;
  const std::string image = dir / "c.img";
  ASSERT_TRUE(fixed_disks::make_disk(image, kind));
  ASSERT_TRUE(fixed_disks::make_directory(image, kind, "LIB"));
  const std::string many = dir / "many";
  ASSERT_TRUE(fat_images::run("mkdir " + fat_images::shell_quoted(many)));
  for (int n = 0; n < Files; ++n) write_file(many + "/F" + std::to_string(n) + ".DAT", "");
  ASSERT_TRUE(fat_images::run("mcopy -i " +
                              fat_images::shell_quoted(fixed_disks::at_volume(image, kind)) + " " +
                              fat_images::shell_quoted(many) + "/* ::LIB"));

  RealFiles files;
  auto source = std::make_shared<HostImage>(files);
  ASSERT_EQ(source->open(image), 0);
  FatLayout layout;
  ASSERT_EQ(find_fat_volume(*source, layout), FatSearch::Found);
  auto reader = std::make_unique<FatReader>(source, layout);
  FatEntry lib;
  ASSERT_EQ(reader->find({"LIB"}, lib, nullptr), 0);
  std::vector<std::uint32_t> clusters;
  ASSERT_TRUE(reader->chain(lib.first_cluster, layout.cluster_count, clusters));
  const std::size_t cluster_bytes = layout.cluster_bytes();
  const std::size_t slots = clusters.size() * cluster_bytes / 32;
  ASSERT_GT(slots * 32, std::size_t{64 * 1024});

  std::mt19937 random(2311);
  const int descriptor = ::open(image.c_str(), O_RDWR);
  ASSERT_GE(descriptor, 0);
  int rounds = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const char* name : Asked) seen(*reader, name);
    listed(*reader, lib.first_cluster);
    // Another program changes a few slots: near the end mark, at the pieces' edges, anywhere.
    const int changes = 1 + static_cast<int>(random() % 6);
    for (int change = 0; change < changes; ++change) {
      const std::size_t near[] = {Files + 2 - random() % 8, 2048 + random() % 4 - 2,
                                  random() % slots};
      const std::size_t slot = std::min(slots - 1, near[random() % 3]);
      unsigned char raw[32] = {};
      const auto what = static_cast<unsigned>(random() % 10);
      // An end mark only near the end, where names written later move it on again.
      if (what == 0 && slot + 10 >= Files) {
        // all zeros
      } else {
        const std::string name = RawNames[random() % std::size(RawNames)];
        std::copy(name.begin(), name.end(), raw);
        raw[11] = 0x20;
        if (what == 1) raw[0] = 0xE5;  // deleted
      }
      const std::int64_t at = layout.cluster_offset(clusters[slot * 32 / cluster_bytes]) +
                              static_cast<std::int64_t>(slot * 32 % cluster_bytes);
      ASSERT_EQ(::pwrite(descriptor, raw, sizeof raw, at), static_cast<ssize_t>(sizeof raw));
    }
    auto again = std::make_unique<FatReader>(source, layout, *reader);
    FatReader fresh(source, layout);
    for (const char* name : Asked) EXPECT_EQ(seen(*again, name), seen(fresh, name)) << name;
    EXPECT_EQ(listed(*again, lib.first_cluster), listed(fresh, lib.first_cluster));
    reader = std::move(again);
    ++rounds;
    if (HasFailure()) break;
  }
  ::close(descriptor);
  std::printf("a directory of %zu slots in %zu clusters read again %d times, changed between\n",
              slots, clusters.size(), rounds);
}

}  // namespace
