// Every input kept in fuzz/corpus/<target>/ (seeds and the findings of earlier fuzz runs) fed
// to the same entry function that the fuzz target runs, so that the normal tests keep them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../../fuzz/dos_paths_entry.h"
#include "../../fuzz/fat_image_entry.h"
#include "../../fuzz/imd_image_entry.h"
#include "../../fuzz/index_link_entry.h"
#include "../../fuzz/key_script_entry.h"
#include "../../fuzz/manifest_entry.h"
#include "../../fuzz/settings_entry.h"

namespace {

using Entry = std::string (*)(const std::uint8_t*, std::size_t);

/// Feeds every file of the target's corpus to the entry; fails for each problem reported.
void run_corpus(const std::string& target, Entry entry) {
  std::filesystem::path directory =
      std::filesystem::path(LIBGRAFT_SOURCE_DIR) / "fuzz/corpus" / target;
  std::vector<std::filesystem::path> files;
  for (const auto& file : std::filesystem::directory_iterator(directory))
    if (file.is_regular_file()) files.push_back(file.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no inputs kept in " << directory;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    std::string bytes = install_fixture::get_file(file.string());
    EXPECT_EQ(entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "");
  }
}

}  // namespace

TEST(FuzzCorpus, Manifest) {
  run_corpus("manifest", fuzz::fuzz_manifest);
}
TEST(FuzzCorpus, Settings) {
  run_corpus("settings", fuzz::fuzz_settings);
}
TEST(FuzzCorpus, IndexLoadingAndLinking) {
  run_corpus("index_link", fuzz::fuzz_index_link);
}
TEST(FuzzCorpus, DosPaths) {
  run_corpus("dos_paths", fuzz::fuzz_dos_paths);
}
TEST(FuzzCorpus, KeyScript) {
  run_corpus("key_script", fuzz::fuzz_key_script);
}
TEST(FuzzCorpus, FatImage) {
  run_corpus("fat_image", fuzz::fuzz_fat_image);
}
TEST(FuzzCorpus, ImdImage) {
  run_corpus("imd_image", fuzz::fuzz_imd_image);
}
