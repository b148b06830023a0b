// Finding the library files of the library directories.

#include "index/library_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "test_support.h"
#include "transfer/library_copy.h"

namespace {

// A library directory held by the run is searched where it was locked: one moved aside, with a
// link to another directory put under its name, still gives its own files and none of the
// other's.
TEST(LibraryFiles, AHeldDirectoryIsSearchedWhereItWasLocked) {
  TempDir root;
  const std::string c = root / "c";
  write_file(c + "/LIB/DLIB5.VSL", std::string(1040, '\0'));
  write_file(c + "/OTHER/DLIB9.VSL", std::string(1040, '\0'));
  TestProgram program(drive_map({{'C', c}}), c);
  ProgramState& state = *program.state;
  set_slot(state, 1, "C:\\LIB");
  lock_library_directories(state);

  ASSERT_EQ(std::rename((c + "/LIB").c_str(), (c + "/MOVED").c_str()), 0);
  ASSERT_EQ(::symlink((c + "/OTHER").c_str(), (c + "/LIB").c_str()), 0);

  LibraryFiles files;
  find_library_files(state, 1, files);
  EXPECT_EQ(files.by_id[5].slot, 1);
  EXPECT_EQ(files.by_id[5].path, "C:\\LIB\\DLIB5.VSL");
  EXPECT_EQ(files.by_id[9].slot, -1);
  EXPECT_TRUE(files.unreadable_directories.empty());
}

}  // namespace
