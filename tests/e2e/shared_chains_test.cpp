// An installation by the built program that replaces a library whose old chain is cross-linked:
// it shares clusters with a file of the user's, or runs into the library directory's own
// cluster. The old chain is freed only where nothing else references it, so the other file and
// the directory stay whole. The cross-links are patched in by the test (no tool makes them); the
// image is judged with mtools and fsck.fat.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "expected_screens.h"
#include "fixed_disk_fixture.h"
#include "fixed_disks.h"
#include "install_fixture.h"
#include "program_run.h"
#include "test_support.h"
#include "volume_facts.h"

namespace fx = install_fixture;
namespace fd = fixed_disks;
namespace fdf = fixed_disk_fixture;
namespace vf = volume_facts;

namespace {

using expected::CompletedText;

const std::string SharedNote =
    "libgraft: note: the old DLIB1.VSL shared clusters with KEEP.BIN; they were left allocated";

constexpr RunBound Bound = {60, 512};

// What the test does to the image before the run, the old DLIB1.VSL (1500 bytes: three
// clusters of 512) being in the library directory.
struct Case {
  const char* name;
  const char* keep_at;  // where KEEP.BIN lies, or nullptr for none
  bool shares_with_keep;
  // Makes the cross-link, given the image, its kind and its volume.
  std::function<void(const std::string&, const fd::DiskKind&, const vf::Geometry&)> cross_link;
};

// The clusters of the old library.
std::vector<std::uint32_t> old_library(const std::string& image, const fd::DiskKind& kind) {
  std::vector<std::uint32_t> clusters = vf::clusters_of(image, kind, "VS/SYMBOLS/DLIB1.VSL");
  EXPECT_EQ(clusters.size(), 3u);
  return clusters;
}

TEST(SharedOldChain, ClustersThatAnotherFileOrTheDirectoryUsesAreLeftAllocated) {
  const Case cases[] = {
      {"the old library's chain runs on into KEEP.BIN's (in the root)", "KEEP.BIN", true,
       [](const std::string& image, const fd::DiskKind& kind, const vf::Geometry& volume) {
         const std::vector<std::uint32_t> keep = vf::clusters_of(image, kind, "KEEP.BIN");
         ASSERT_FALSE(keep.empty());
         vf::set_fat_entry(image, volume, old_library(image, kind).back(), keep.front());
       }},
      {"KEEP.BIN (beside it) starts in the middle of the old library's chain",
       "VS/SYMBOLS/KEEP.BIN", true,
       [](const std::string& image, const fd::DiskKind& kind, const vf::Geometry& volume) {
         // KEEP.BIN was copied in empty; its entry now names the old library's second cluster
         // and a size that its last two clusters hold.
         const std::int64_t entry = vf::directory_entry(
             image, volume, vf::clusters_of(image, kind, "VS/SYMBOLS"), "KEEP    BIN");
         vf::set_entry_start(image, volume, entry, old_library(image, kind)[1], 1000);
       }},
      {"the old library's chain runs on into the library directory's cluster", nullptr, false,
       [](const std::string& image, const fd::DiskKind& kind, const vf::Geometry& volume) {
         const std::vector<std::uint32_t> directory = vf::clusters_of(image, kind, "VS/SYMBOLS");
         ASSERT_FALSE(directory.empty());
         vf::set_fat_entry(image, volume, old_library(image, kind).back(), directory.front());
       }},
  };
  const fd::DiskKind* const kinds[] = {&fd::Fat16Mbr, &fd::Fat32Mbr};
  const fx::Plan plan = fx::three_diskettes();
  for (const fd::DiskKind* kind : kinds)
    for (const Case& test : cases) {
      SCOPED_TRACE(std::string(test.name) + " on " + kind->name);
      TempDir root;
      fx::Layout layout = fx::lay_out(plan, root.path);
      ASSERT_TRUE(fdf::move_fixed_disk_into_image(layout, root / "disk.img", *kind));
      const std::string image = layout.fixed_disk;
      if (test.keep_at != nullptr) {
        const bool empty = std::string(test.keep_at).find('/') != std::string::npos;
        ASSERT_TRUE(fd::put(image, *kind, test.keep_at, empty ? "" : pattern(1800, 9)));
      }
      const vf::Geometry volume = vf::geometry(image, *kind);
      ASSERT_TRUE(volume.complete());
      ASSERT_EQ(volume.cluster_bytes, 512u);
      test.cross_link(image, *kind, volume);
      // What mtools reads before the run: KEEP.BIN, and the library directory's listing.
      const std::string keep = test.keep_at != nullptr ? fd::get(image, *kind, test.keep_at) : "";
      if (test.keep_at != nullptr) {
        ASSERT_NE(keep, "<missing>");
      }
      ASSERT_EQ(fd::get(image, *kind, "VS/SYMBOLS/DLIB1.VSL"),
                layout.old_files.at(layout.library_directory + "/DLIB1.VSL"))
          << "the old library does not read back whole before the run";

      const ProgramRun run = fdf::install_every_diskette(layout, Bound);
      EXPECT_EQ(run.stopped, "") << "the run was killed";
      EXPECT_EQ(run.status, 0) << run.errors;
      EXPECT_NE(run.output.find(CompletedText), std::string::npos) << run.output;
      if (test.shares_with_keep) {
        EXPECT_NE(run.errors.find(SharedNote), std::string::npos) << run.errors;
      }
      if (test.keep_at != nullptr) {
        EXPECT_TRUE(fd::same_bytes(fd::get(image, *kind, test.keep_at), keep));
      }
      for (const std::string& problem :
           fdf::installation_problems(plan, layout, *kind, layout.old_index))
        ADD_FAILURE() << problem;
      const std::string listing = fd::listing(image, *kind, "VS/SYMBOLS");
      std::vector<std::string> names = {"INDEX    VSL", "DLIB1    VSL", "DLIB2    VSL",
                                        "DLIB4    VSL", "DLIB5    VSL", "DLIB6    VSL"};
      if (test.keep_at != nullptr && std::string(test.keep_at).find('/') != std::string::npos)
        names.push_back("KEEP     BIN");
      std::string unlisted;
      for (const std::string& name : names)
        if (listing.find(name) == std::string::npos) unlisted += " " + name;
      EXPECT_EQ(unlisted, "") << listing;
      const fd::Output checked = fd::fsck(image, *kind);
      EXPECT_TRUE(checked.succeeded) << checked.text;
    }
  std::printf("%zu cross-linked old chains on %zu kinds of image\n", std::size(cases),
              std::size(kinds));
}

}  // namespace
