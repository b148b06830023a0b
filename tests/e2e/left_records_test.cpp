// A record left beside a fixed-disk image by a run killed in the middle of a commit, as the next
// run of the built program meets it: it frees what the record names only where the FAT still
// holds what the killed run gave it and nothing on the whole volume references it; a record
// that no longer matches changes nothing and goes with a note; and a forged record naming live
// files or directories harms nothing. The records are written by the test from their layout,
// the FAT change of a killed run patched in by the test; everything is judged with mtools and
// fsck.fat.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "expected_screens.h"
#include "fixed_disk_fixture.h"
#include "fixed_disks.h"
#include "inflight_records.h"
#include "install_fixture.h"
#include "program_run.h"
#include "test_support.h"
#include "volume_facts.h"

namespace fx = install_fixture;
namespace fd = fixed_disks;
namespace fdf = fixed_disk_fixture;
namespace ir = inflight_records;
namespace vf = volume_facts;

namespace {

using expected::CompletedText;

constexpr RunBound Bound = {60, 512};

// The kinds of image these tests write into: FAT16 with a fixed root, FAT32 with a root chain.
const fd::DiskKind* const Kinds[] = {&fd::Fat16Mbr, &fd::Fat32Mbr};

// The three-diskette fixture with its fixed disk in an image of the kind, and a file of the
// user's, KEEP.BIN, in the root.
struct Fixture {
  TempDir root;
  fx::Plan plan = fx::three_diskettes();
  fx::Layout layout = fx::lay_out(plan, root.path);
  const fd::DiskKind& kind;
  std::string image;
  std::string keep = pattern(3000, 71);
  bool made = false;

  explicit Fixture(const fd::DiskKind& disk) : kind(disk) {
    made = fdf::move_fixed_disk_into_image(layout, root / "disk.img", kind) &&
           fd::put(layout.fixed_disk, kind, "KEEP.BIN", keep);
    image = layout.fixed_disk;
  }

  // Where the record of the image lies.
  std::string record() const { return image + ".libgraft-inflight"; }

  // The note of a run that removed a record which no longer matched.
  std::string note() const {
    return "libgraft: note: removed " + record() +
           ", which no longer matched the image; nothing was changed";
  }

  // Expects what a completed installation leaves: its status and output, the installed files
  // and KEEP.BIN whole, and no record.
  void expect_completed(const ProgramRun& run) const {
    EXPECT_EQ(run.stopped, "") << "the run was killed";
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find(CompletedText), std::string::npos) << run.output;
    for (const std::string& problem :
         fdf::installation_problems(plan, layout, kind, layout.old_index))
      ADD_FAILURE() << problem;
    EXPECT_TRUE(fd::same_bytes(fd::get(image, kind, "KEEP.BIN"), keep));
    EXPECT_FALSE(file_exists(record())) << "the record was left";
  }

  // Expects fsck.fat -n to find nothing to mend.
  void expect_sound() const {
    const fd::Output checked = fd::fsck(image, kind);
    EXPECT_TRUE(checked.succeeded) << checked.text;
  }
};

// The chains that a run installing the first diskette would name, in the first free clusters:
// DLIB1.VSL's new data (2000 bytes: 4 clusters of 512), DLIB2.VSL's (5000 bytes: 10 clusters)
// and its directory's new cluster.
std::vector<ir::Chain> first_diskette_chains(const std::string& image, const vf::Geometry& volume) {
  const std::vector<std::uint32_t> free = vf::free_clusters(image, volume, 15);
  EXPECT_EQ(free.size(), 15u);
  if (free.size() < 15) return {};
  return {ir::chain_of({free.begin(), free.begin() + 4}),
          ir::chain_of({free.begin() + 4, free.begin() + 14}), ir::chain_of({free[14]})};
}

/// The name as mdir lists a short name: the base padded to nine columns, then the extension.
std::string listed(const std::string& base, const std::string& extension) {
  return base + std::string(9 - base.size(), ' ') + extension;
}

TEST(LeftRecord, AStaleRecordWhoseClustersAnotherProgramTookHarmsNoneOfItsFiles) {
  for (const fd::DiskKind* kind : Kinds) {
    SCOPED_TRACE(kind->name);
    Fixture fixture(*kind);
    ASSERT_TRUE(fixture.made);
    const vf::Geometry volume = vf::geometry(fixture.image, *kind);
    ASSERT_TRUE(volume.complete());
    ASSERT_EQ(volume.cluster_bytes, 512u);
    // The run was killed after writing its record and before changing the FAT.
    const std::vector<ir::Chain> chains = first_diskette_chains(fixture.image, volume);
    ASSERT_EQ(chains.size(), 3u);
    write_file(fixture.record(), ir::record_of(volume, chains));

    // Then mcopy put fourteen files of two clusters each into the library directory, which
    // grew by a cluster: they and the directory took the clusters the record names.
    TempDir sources;
    std::map<std::string, std::string> added;
    std::string names;
    for (int i = 1; i <= 14; ++i) {
      const std::string name = std::string("F") + (i < 10 ? "0" : "") + std::to_string(i) + ".BIN";
      added[name] = pattern(700 + static_cast<std::size_t>(i), static_cast<unsigned>(100 + i));
      write_file(sources / name, added[name]);
      names += " " + fd::shell_quoted(sources / name);
    }
    ASSERT_TRUE(fat_images::run("mcopy -i " +
                                fd::shell_quoted(fd::at_volume(fixture.image, *kind)) + names +
                                " ::VS/SYMBOLS/"));
    ASSERT_EQ(vf::clusters_of(fixture.image, *kind, "VS/SYMBOLS").size(), 2u)
        << "the directory did not grow";
    for (const ir::Chain& chain : chains)
      for (std::uint32_t cluster : ir::clusters_in(chain))
        ASSERT_NE(vf::fat_entry(fixture.image, volume, cluster), 0u)
            << "mcopy did not take cluster " << cluster << " that the record names";

    const ProgramRun run = fdf::install_every_diskette(fixture.layout, Bound);
    fixture.expect_completed(run);
    fixture.expect_sound();
    for (const auto& [name, bytes] : added)
      EXPECT_TRUE(fd::same_bytes(fd::get(fixture.image, *kind, "VS/SYMBOLS/" + name), bytes))
          << name;
    const std::string listing = fd::listing(fixture.image, *kind, "VS/SYMBOLS");
    std::string unlisted;
    for (const auto& [name, bytes] : added)
      if (listing.find(listed(name.substr(0, 3), "BIN")) == std::string::npos)
        unlisted += " " + name;
    for (const auto& [name, bytes] : fixture.layout.source_files)
      if (listing.find(listed(name.substr(0, name.size() - 4), "VSL")) == std::string::npos)
        unlisted += " " + name;
    EXPECT_EQ(unlisted, "") << listing;
  }
}

TEST(LeftRecord, AForgedRecordNamingLiveFilesAndDirectoriesFreesNoneOfThem) {
  // Each record names, with the FAT values they hold, the clusters of something in use.
  struct Case {
    const char* name;
    const fd::DiskKind* kind;
    const char* dos_path;
  };
  const Case cases[] = {
      {"a file in the root", &fd::Fat16Mbr, "KEEP.BIN"},
      {"a file two directories down", &fd::Fat16Mbr, "VS/TYPE/DLIB3.VSL"},
      {"WIN.INI", &fd::Fat16Mbr, "WINDOWS/WIN.INI"},
      {"the library directory", &fd::Fat16Mbr, "VS/SYMBOLS"},
      {"the directory above it", &fd::Fat16Mbr, "VS"},
      {"the library that the run replaces", &fd::Fat16Mbr, "VS/SYMBOLS/DLIB1.VSL"},
      {"a file in the root", &fd::Fat32Mbr, "KEEP.BIN"},
      {"the root directory's chain", &fd::Fat32Mbr, "/"},
      {"the second library directory", &fd::Fat32Mbr, "VS/TYPE"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.name) + " on " + test.kind->name);
    Fixture fixture(*test.kind);
    ASSERT_TRUE(fixture.made);
    const vf::Geometry volume = vf::geometry(fixture.image, *test.kind);
    ASSERT_TRUE(volume.complete());
    const std::vector<std::uint32_t> live =
        vf::clusters_of(fixture.image, *test.kind, test.dos_path);
    ASSERT_FALSE(live.empty());
    // With a chain of free clusters beside it, so that the record looks like a commit's.
    const std::vector<std::uint32_t> free = vf::free_clusters(fixture.image, volume, 3);
    write_file(fixture.record(), ir::record_of(volume, {ir::chain_of(live), ir::chain_of(free)}));

    const ProgramRun run = fdf::install_every_diskette(fixture.layout, Bound);
    fixture.expect_completed(run);
    fixture.expect_sound();
  }
  std::printf("%zu forged records tried\n", std::size(cases));
}

TEST(LeftRecord, TheChainsOfARunKilledAfterItsFatChangeAreFreed) {
  for (const fd::DiskKind* kind : Kinds) {
    SCOPED_TRACE(kind->name);
    Fixture fixture(*kind);
    ASSERT_TRUE(fixture.made);
    const vf::Geometry volume = vf::geometry(fixture.image, *kind);
    ASSERT_TRUE(volume.complete());
    // The run wrote its data and its record, set FAT32's free count to unknown, entered its
    // chains in every FAT copy and was killed before any directory entry named them: they are
    // lost clusters.
    const std::vector<ir::Chain> chains = first_diskette_chains(fixture.image, volume);
    ASSERT_EQ(chains.size(), 3u);
    write_file(fixture.record(), ir::record_of(volume, chains));
    vf::forget_free_count(fixture.image, volume);
    for (const ir::Chain& chain : chains) ir::enter_chain(fixture.image, volume, chain);
    ASSERT_FALSE(fd::fsck(fixture.image, *kind).succeeded) << "fsck.fat finds no lost clusters";

    const ProgramRun run = fdf::install_every_diskette(fixture.layout, Bound);
    fixture.expect_completed(run);
    EXPECT_EQ(run.errors.find("no longer matched"), std::string::npos) << run.errors;
    fixture.expect_sound();
  }
}

TEST(LeftRecord, ADirectorysNewClusterLinkedButNotEndedIsEndedAndTheDirectoryKept) {
  for (const fd::DiskKind* kind : Kinds) {
    SCOPED_TRACE(kind->name);
    Fixture fixture(*kind);
    ASSERT_TRUE(fixture.made);
    const vf::Geometry volume = vf::geometry(fixture.image, *kind);
    ASSERT_TRUE(volume.complete());
    // The run grew the library directory: its new cluster (zeros) was written and flushed with
    // the record; the cut then kept the FAT sector that links the directory's last cluster to
    // it and lost the one that ends the chain there, in every copy.
    const std::vector<std::uint32_t> directory =
        vf::clusters_of(fixture.image, *kind, "VS/SYMBOLS");
    ASSERT_FALSE(directory.empty());
    const std::vector<std::uint32_t> free = vf::free_clusters(fixture.image, volume, 1);
    ASSERT_EQ(free.size(), 1u);
    fat_images::patch(fixture.image, volume.cluster_offset(free[0]),
                      std::string(volume.cluster_bytes, '\0'));
    write_file(fixture.record(),
               ir::record_of(volume, {ir::chain_of({directory.back(), free[0]})}));
    vf::forget_free_count(fixture.image, volume);
    vf::set_fat_entry(fixture.image, volume, directory.back(), free[0]);
    ASSERT_EQ(vf::fat_entry(fixture.image, volume, free[0]), 0u);
    ASSERT_FALSE(fd::fsck(fixture.image, *kind).succeeded) << "fsck.fat finds the chain sound";

    const ProgramRun run = fdf::install_every_diskette(fixture.layout, Bound);
    fixture.expect_completed(run);
    EXPECT_EQ(run.errors.find("no longer matched"), std::string::npos) << run.errors;
    fixture.expect_sound();
  }
}

TEST(LeftRecord, ARecordThatNoLongerMatchesChangesNothingAndGoesWithANote) {
  // What lies in the FAT at the clusters the record names (the first diskette's three chains).
  // A run killed before its FAT change, or in the middle of it, left clusters that are free or
  // hold what the record says: the record matches, what it names is freed, without a note. A
  // cluster that nothing uses and that holds anything else means the record no longer matches:
  // nothing is freed, and the FAT entries the test lists hold as they were.
  using Entries = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    const char* name;
    bool matches;
    std::function<Entries(const std::string&, const vf::Geometry&, const std::vector<ir::Chain>&)>
        prepare;
  };
  auto entries_of = [](const std::string& image, const vf::Geometry& volume,
                       const ir::Chain& chain) {
    Entries entries;
    for (std::uint32_t cluster : ir::clusters_in(chain))
      entries.emplace_back(cluster, vf::fat_entry(image, volume, cluster));
    return entries;
  };
  const Case cases[] = {
      {"killed before its FAT change: every named cluster free", true,
       [](const std::string&, const vf::Geometry&, const std::vector<ir::Chain>&) {
         return Entries{};
       }},
      {"killed in the middle of its FAT change: one chain entered, the others still free", true,
       [](const std::string& image, const vf::Geometry& volume,
          const std::vector<ir::Chain>& chains) {
         ir::enter_chain(image, volume, chains[1]);
         return Entries{};
       }},
      {"every chain entered, but one cluster since given another value", false,
       [&](const std::string& image, const vf::Geometry& volume,
           const std::vector<ir::Chain>& chains) {
         for (const ir::Chain& chain : chains) ir::enter_chain(image, volume, chain);
         vf::set_fat_entry(image, volume, chains[1][0].first, volume.end_mark());
         Entries entries;
         for (const ir::Chain& chain : chains) {
           const Entries more = entries_of(image, volume, chain);
           entries.insert(entries.end(), more.begin(), more.end());
         }
         return entries;
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Fixture fixture(fd::Fat16Mbr);
    ASSERT_TRUE(fixture.made);
    const vf::Geometry volume = vf::geometry(fixture.image, fd::Fat16Mbr);
    ASSERT_TRUE(volume.complete());
    const std::vector<ir::Chain> chains = first_diskette_chains(fixture.image, volume);
    ASSERT_EQ(chains.size(), 3u);
    write_file(fixture.record(), ir::record_of(volume, chains));
    const Entries kept = test.prepare(fixture.image, volume, chains);
    // What the record names is read before the run: the run's own files take clusters after.
    std::map<std::uint32_t, std::uint32_t> before;
    for (const auto& [cluster, value] : kept) before[cluster] = value;

    const ProgramRun run = fdf::install_every_diskette(fixture.layout, Bound);
    fixture.expect_completed(run);
    if (test.matches) {
      EXPECT_EQ(run.errors.find("no longer matched"), std::string::npos) << run.errors;
      fixture.expect_sound();
      continue;
    }
    EXPECT_NE(run.errors.find(fixture.note()), std::string::npos) << run.errors;
    for (const auto& [cluster, value] : before)
      EXPECT_EQ(vf::fat_entry(fixture.image, volume, cluster), value) << "cluster " << cluster;
  }
  std::printf("%zu left records tried, matching or not\n", std::size(cases));
}

}  // namespace
