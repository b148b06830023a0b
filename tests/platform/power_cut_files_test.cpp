// The power-cut layer under a writer of host directories: what a cut keeps of a file replaced
// by a temporary and a rename, with and without the flushes, and of a write of several sectors.

#include "power_cut_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "test_support.h"

namespace {

constexpr unsigned Seeds = 40;

// Replaces dir/TARGET ("old") by way of a temporary, flushing as told, then cuts the power;
// what TARGET holds afterwards.
std::string replace_and_cut(unsigned seed, bool flush_file, bool flush_directory) {
  TempDir dir;
  write_file(dir / "TARGET", "old");
  {
    PowerCutFiles files(seed);
    const FileHandle handle = files.open(dir / "TEMP", O_WRONLY | O_CREAT | O_EXCL, 0666);
    EXPECT_EQ(files.write(handle, "new", 3), 3);
    if (flush_file) {
      EXPECT_EQ(files.sync(handle), 0);
    }
    EXPECT_EQ(files.close(handle), 0);
    EXPECT_EQ(files.rename(dir / "TEMP", dir / "TARGET"), 0);
    if (flush_directory) {
      const FileHandle directory = files.open(dir.path, O_RDONLY | O_DIRECTORY, 0);
      EXPECT_EQ(files.sync(directory), 0);
      files.close(directory);
    }
    files.cut();
    EXPECT_EQ(files.write(handle, "x", 1), -1);  // nothing works with the power off
  }
  return file_exists(dir / "TARGET") ? read_file(dir / "TARGET") : "<missing>";
}

TEST(PowerCutFiles, ReplacementKeepsWhatItsFlushesMadeLast) {
  struct Case {
    const char* name;
    bool flush_file, flush_directory;
    std::set<std::string> possible;
  };
  const Case cases[] = {
      {"both flushed", true, true, {"new"}},
      {"rename not flushed", true, false, {"old", "new"}},
      // The classic fault: a rename made to last over data that was not.
      {"data not flushed", false, true, {"new", ""}},
      {"nothing flushed", false, false, {"old", "new", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> seen;
    for (unsigned seed = 1; seed <= Seeds; ++seed)
      seen.insert(replace_and_cut(seed, c.flush_file, c.flush_directory));
    // Every outcome the guarantees allow comes up among the seeds, and no other.
    EXPECT_EQ(seen, c.possible);
  }
}

TEST(PowerCutFiles, WriteOfSeveralSectorsIsKeptWholeLostOrInPart) {
  const std::string old_bytes(4 * 512, 'o');
  const std::string new_bytes(4 * 512, 'n');
  std::set<std::string> seen;
  for (unsigned seed = 1; seed <= Seeds; ++seed) {
    TempDir dir;
    write_file(dir / "DISK", old_bytes);
    PowerCutFiles files(seed);
    const FileHandle handle = files.open(dir / "DISK", O_RDWR, 0);
    ASSERT_EQ(files.write(handle, new_bytes.data(), new_bytes.size()), 2048);
    // Before the cut, a reader sees what was written.
    std::string read(2048, '\0');
    ASSERT_EQ(files.seek(handle, 0), 0);
    ASSERT_EQ(files.read(handle, read.data(), read.size()), 2048);
    EXPECT_EQ(read, new_bytes);
    files.cut();
    const std::string after = read_file(dir / "DISK");
    ASSERT_EQ(after.size(), 2048u);
    std::string sectors;
    for (std::size_t sector = 0; sector < 4; ++sector) {
      const std::string piece = after.substr(sector * 512, 512);
      ASSERT_TRUE(piece == old_bytes.substr(0, 512) || piece == new_bytes.substr(0, 512));
      sectors += piece[0];
    }
    seen.insert(sectors);
  }
  EXPECT_TRUE(seen.count("oooo") && seen.count("nnnn")) << seen.size();
  EXPECT_GT(seen.size(), 2u);  // some cut kept only part of the sectors
}

TEST(PowerCutFiles, FlushedWriteSurvivesTheCut) {
  TempDir dir;
  write_file(dir / "DISK", std::string(1024, 'o'));
  PowerCutFiles files(5);
  const FileHandle handle = files.open(dir / "DISK", O_RDWR, 0);
  ASSERT_EQ(files.write(handle, std::string(1024, 'n').data(), 1024), 1024);
  ASSERT_EQ(files.sync(handle), 0);
  EXPECT_EQ(files.flush_calls(), (std::vector<long>{3}));
  files.cut();
  EXPECT_EQ(read_file(dir / "DISK"), std::string(1024, 'n'));
}

}  // namespace
