// Joined paths and files opened by directory and name.

#include "transfer/paths.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

// The 60-character directory sets the limit: 60 + 1 backslash + 6 for ABC.EF makes 67, which fits,
// while ABC.EFG makes 68 and is refused. When the directory brings its own backslash, 61 + 7 is 68
// again, so the limit applies to the joined length, however the backslash got there.
TEST(JoinPath, FormsDirectoryBackslashAndName) {
  struct Case {
    const char* name;
    std::string directory;
    std::string file;
    PathJoin result;
    std::string expected;
  };
  const std::string dir_60 = "C:\\" + std::string(57, 'D');  // 60 characters
  const Case cases[] = {
      {"drive alone gets a backslash", "A:", "LIBGRAFT.DAT", PathJoin::Joined, "A:\\LIBGRAFT.DAT"},
      {"root keeps its one backslash", "C:\\", "INDEX.VSL", PathJoin::Joined, "C:\\INDEX.VSL"},
      {"directory without closing backslash", "C:\\WINDOWS", "WIN.INI", PathJoin::Joined,
       "C:\\WINDOWS\\WIN.INI"},
      {"directory with closing backslash", "C:\\WINDOWS\\", "WIN.INI", PathJoin::Joined,
       "C:\\WINDOWS\\WIN.INI"},
      {"forward slash is no separator", "C:\\DRAW/", "X.VSL", PathJoin::Joined, "C:\\DRAW/\\X.VSL"},
      {"empty name ends with the backslash", "C:\\DRAW", "", PathJoin::Joined, "C:\\DRAW\\"},
      {"empty directory", "", "X.VSL", PathJoin::Refused, ""},
      {"67 characters fit", dir_60, "ABC.EF", PathJoin::Joined, dir_60 + "\\ABC.EF"},
      {"68 characters do not fit", dir_60, "ABC.EFG", PathJoin::Refused, ""},
      {"68 characters with the directory's own backslash", dir_60 + "\\", "ABC.EFG",
       PathJoin::Refused, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Byte destination[PathBufferBytes];
    // The filler shows up stale bytes. A refused join is expected to read back as an empty string,
    // so join_path has to write the terminator itself even when it fails.
    std::fill(std::begin(destination), std::end(destination), Byte{'#'});
    EXPECT_EQ(join_path(destination, cp437(test.directory.c_str()), cp437(test.file.c_str())),
              test.result);
    EXPECT_EQ(text_of(destination), test.expected);
    // Checks the table rather than join_path: an expected path has to leave one byte of the buffer
    // for its terminator.
    if (test.result == PathJoin::Joined) {
      EXPECT_LE(test.expected.size(), PathBufferBytes - 1);
    }
  }
}

// The diskette in A:, the library directory C:\LIB, and the fixed disk's root above it.
struct PathsFixture : ::testing::Test {
  // The order of the members matters: a and c are built from root, and program is destroyed before
  // the directories it works on.
  TempDir root;
  std::string a = root / "a";
  std::string c = root / "c";
  std::unique_ptr<TestProgram> program;
  long calls_when_made = 0;  // finding the current drive asks the host

  void SetUp() override {
    write_file(a + "/LIBGRAFT.DAT", "manifest");
    write_file(c + "/INDEX.VSL", "outer index");
    write_file(c + "/LIB/INDEX.VSL", "library index");
    write_file(c + "/LIB/SUB/X.VSL", "below");
    program = std::make_unique<TestProgram>(drive_map({{'A', a}, {'C', c}}), a);
    // Taken after the constructor's own host calls, so that a difference of 0 in a test means that
    // the calls under test never reached the host.
    calls_when_made = program->files.calls();
  }
  ProgramState& state() { return *program->state; }
};

TEST_F(PathsFixture, OpensByDirectoryAndName) {
  StreamPointer manifest = open_in_dir(state().drives, cp437("A:"), cp437("libgraft.dat"), "rt");
  ASSERT_NE(manifest, nullptr);
  char buffer[16] = {};
  EXPECT_EQ(read_stream(*manifest, buffer, 1, sizeof buffer), 8u);
  EXPECT_EQ(std::string(buffer, 8), "manifest");
  DosHandle handle = open_raw_in_dir(state().drives, cp437("c:\\lib\\"), cp437("INDEX.VSL"), 0);
  EXPECT_TRUE(handle.is_open());
  close_dos_handle(*program->drives, handle);
  StreamPointer written = open_in_dir(state().drives, cp437("C:\\LIB"), cp437("DLIB1.VSL"), "wb");
  ASSERT_NE(written, nullptr);
  ASSERT_EQ(write_stream(*written, "copy", 1, 4), 4u);
  // Closed before the file is read back, so that all four bytes have reached the host file.
  ASSERT_TRUE(close_stream(written));
  EXPECT_EQ(read_file(c + "/LIB/DLIB1.VSL"), "copy");
}

TEST_F(PathsFixture, EmptyDirectoryOpensNothingAndTouchesNoFile) {
  const char* modes[] = {"rb", "rt", "wb"};
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(open_in_dir(state().drives, cp437(""), cp437("INDEX.VSL"), mode), nullptr);
  }
  EXPECT_FALSE(open_raw_in_dir(state().drives, cp437(""), cp437("INDEX.VSL"), 0).is_open());
  EXPECT_FALSE(open_raw_in_dir(state().drives, cp437(""), cp437("INDEX.VSL"), 2).is_open());
  // The refusal has to come before any host call; a failed lookup would leave null pointers too,
  // but would count here.
  EXPECT_EQ(program->files.calls() - calls_when_made, 0);
  // A "wb" open that got through would have added INDEX.VSL to this list.
  EXPECT_EQ(directory_names(a), std::vector<std::string>{"LIBGRAFT.DAT"});
}

// The fixture holds files that several of these names would reach, such as C:\INDEX.VSL for
// ..\INDEX.VSL and C:\LIB\SUB\X.VSL for SUB\X.VSL, so a null result is not just a missing file.
// The empty name is refused here although join_path joins one.
TEST_F(PathsFixture, NamesThatAreNotPlainAreNeverOpened) {
  // Each of these, taken from a manifest, would reach outside C:\LIB or into another directory.
  const char* names[] = {"..\\INDEX.VSL",  "..",          ".",           "",
                         "SUB\\X.VSL",     "SUB/X.VSL",   "\\INDEX.VSL", "C:INDEX.VSL",
                         "A:LIBGRAFT.DAT", "../INDEX.VSL"};
  const char* modes[] = {"rb", "rt", "wb"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    for (const char* mode : modes) {
      SCOPED_TRACE(mode);
      EXPECT_EQ(open_in_dir(state().drives, cp437("C:\\LIB"), cp437(name), mode), nullptr);
    }
    EXPECT_FALSE(open_raw_in_dir(state().drives, cp437("C:\\LIB"), cp437(name), 0).is_open());
    EXPECT_FALSE(open_raw_in_dir(state().drives, cp437("C:\\LIB"), cp437(name), 2).is_open());
  }
  EXPECT_EQ(program->files.calls() - calls_when_made, 0);
  // Opening with "wb" empties an existing file, so unchanged contents show that no write mode
  // slipped through; the directory lists below do the same for newly created files.
  EXPECT_EQ(read_file(c + "/INDEX.VSL"), "outer index");
  EXPECT_EQ(read_file(c + "/LIB/SUB/X.VSL"), "below");
  EXPECT_EQ(directory_names(c), (std::vector<std::string>{"INDEX.VSL", "LIB"}));
  EXPECT_EQ(directory_names(c + "/LIB"), (std::vector<std::string>{"INDEX.VSL", "SUB"}));
}

TEST_F(PathsFixture, PathOfSixtyEightCharactersFailsAsAMissingFile) {
  // C:\ and a 57-character directory: with a backslash and the name, 67 or 68 characters.
  const std::string directory_name(57, 'L');
  write_file(c + "/" + directory_name + "/ABC.EF", "fits");
  // This file exists as well, so only the length of its path, 3 + 57 + 1 + 7 = 68, can make the
  // opens below fail.
  write_file(c + "/" + directory_name + "/ABC.EFG", "too long");
  const std::string directory = "C:\\" + directory_name;
  StreamPointer fits = open_in_dir(state().drives, cp437(directory.c_str()), cp437("ABC.EF"), "rb");
  EXPECT_NE(fits, nullptr);
  EXPECT_EQ(open_in_dir(state().drives, cp437(directory.c_str()), cp437("ABC.EFG"), "rb"), nullptr);
  EXPECT_FALSE(
      open_raw_in_dir(state().drives, cp437(directory.c_str()), cp437("ABC.EFG"), 0).is_open());
  // NEW.EFG also gives 68 characters. Writing must fail instead of creating a file, under this
  // name or a shortened one.
  EXPECT_EQ(open_in_dir(state().drives, cp437(directory.c_str()), cp437("NEW.EFG"), "wb"), nullptr);
  EXPECT_FALSE(file_exists(c + "/" + directory_name + "/NEW.EFG"));
}

}  // namespace
