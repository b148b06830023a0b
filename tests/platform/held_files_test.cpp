// The held file layer: what the program sees through it, and a disk that never changes.

#include "platform/held_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host_tree.h"
#include "test_support.h"

namespace {

// The second field is non-zero in both times, so a time cut down to whole seconds no longer equals
// the one that was set. The two differ in both fields, so an old time cannot pass for a set one.
constexpr FileTime OldTime{700000000, 123456789};
constexpr FileTime SetTime{800000000, 987654321};

// The mask can only be read by setting it, so a temporary 022 goes in and the old value is put
// straight back. The mask belongs to the whole process: a file another thread creates between the
// two calls would get 022.
unsigned umask_now() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<unsigned>(mask);
}

// The program's view through the layer: small helpers that make the calls the program makes.
struct View {
  // A reference, so the layer has to outlive the view; the root is the view's own copy.
  HeldFiles& files;
  std::string root;

  std::string at(const std::string& relative) const { return root + "/" + relative; }

  // The whole file as read through the layer, or "<missing>" when it cannot be opened.
  std::string contents(const std::string& relative) {
    const FileHandle handle = files.open(at(relative), O_RDONLY, 0);
    // Every failure to open gives this text, not just an absent file; open_error tells the reasons
    // apart.
    if (!handle.is_open()) return "<missing>";
    std::string bytes;
    // 1000 does not divide 4096, so reads straddle block boundaries: the fifth full read covers
    // bytes 4000 to 4999. The loop ends on 0 and on an error alike, so a failed read shows up as
    // missing bytes.
    char buffer[1000];
    for (long got; (got = files.read(handle, buffer, sizeof buffer)) > 0;)
      bytes.append(buffer, static_cast<std::size_t>(got));
    EXPECT_EQ(files.close(handle), 0);
    return bytes;
  }
  // Creates a new file with the bytes, as a temporary file is made; true on success.
  bool create(const std::string& relative, const std::string& bytes) {
    const FileHandle handle = files.open(at(relative), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!handle.is_open()) return false;
    const bool written =
        files.write(handle, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
    // The close stands before the && so that the handle is closed even when the write fell short.
    return files.close(handle) == 0 && written;
  }
  std::vector<std::string> names(const std::string& relative = "") {
    std::vector<std::string> result;
    // A failed listing gives one impossible-looking name, which keeps it distinct from an empty
    // directory's empty list.
    if (files.list(relative.empty() ? root : at(relative), result) != 0) return {"<failed>"};
    return result;
  }
  // The status through the layer; errno of the failure in error.
  bool status(const std::string& relative, FileStatus& result, int& error) {
    // Cleared first, so that an errno left by an earlier call is not taken for this one's.
    errno = 0;
    const bool found = files.status(at(relative), result) == 0;
    error = errno;
    return found;
  }
  // Gives 0 when the open succeeds, otherwise its errno. With O_CREAT a successful call leaves the
  // new file in the layer.
  int open_error(const std::string& relative, int flags) {
    errno = 0;
    const FileHandle handle = files.open(at(relative), flags, 0666);
    if (handle.is_open()) {
      files.close(handle);
      return 0;
    }
    return errno;
  }
};

// A fixture tree: files with odd times, one of mode 0640, a subdirectory, all dated; the layer
// over it, and after every test the tree as it was: nothing a test does through the layer
// reaches the disk.
struct HeldFixture : ::testing::Test {
  // Members are built in this order and destroyed in reverse: root needs temp, held needs real,
  // and view needs held and root. Moving one above what it uses would have it built from an
  // unconstructed object.
  TempDir temp;
  std::string root = temp / "disk";
  tree::Snapshot before;
  RealFiles real;
  HeldFiles held{real};
  View view{held, root};

  void SetUp() override {
    write_file(root + "/a.txt", "alpha");
    write_file(root + "/B.DAT", "bravo bytes");
    write_file(root + "/sub/c.txt", "charlie");
    write_file(root + "/big.bin", std::string(100000, 'b'));
    ::chmod((root + "/B.DAT").c_str(), 0640);
    // Dating comes after all the files are written, because creating an entry changes its
    // directory's time. The empty path is the root itself.
    for (const char* path : {"/a.txt", "/B.DAT", "/sub/c.txt", "/big.bin", "/sub", ""})
      tree::set_time(root + path, OldTime);
    before = tree::snapshot(root);
  }
  void TearDown() override {
    // Runs even when a test stopped at a failed ASSERT. Comparing with an empty list makes a
    // failure print the differences themselves.
    EXPECT_EQ(tree::differences(before, tree::snapshot(root)), std::vector<std::string>{});
  }
};

TEST_F(HeldFixture, CreatedFileHasItsBytesTheUsualModeAndANewTime) {
  // With a mask of 022 this is 0644.
  const unsigned new_mode = 0666 & ~umask_now();
  ASSERT_TRUE(view.create("NEW.TXT", "new bytes"));
  EXPECT_EQ(view.contents("NEW.TXT"), "new bytes");
  FileStatus status;
  int error = 0;
  ASSERT_TRUE(view.status("NEW.TXT", status, error));
  EXPECT_EQ(status.mode, new_mode);
  EXPECT_EQ(status.size, 9);
  EXPECT_FALSE(status.is_directory);
  // The exact time comes from the clock, so only its being later than the fixture's date is
  // checked.
  EXPECT_GT(status.modified.seconds, OldTime.seconds);
}

TEST_F(HeldFixture, NamesInADirectoryHandleChangeAsTheHandlesPathAndTheName) {
  const DirectoryHandle directory = held.open_directory(root);
  ASSERT_TRUE(directory.is_open());
  const FileHandle handle =
      held.open_at(directory, "T.TMP", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  ASSERT_TRUE(handle.is_open());
  EXPECT_EQ(held.write(handle, "new", 3), 3);
  EXPECT_EQ(held.close(handle), 0);
  // The target exists on the disk below, so this rename replaces it; the path-based view then has
  // to show the change made through the directory handle.
  ASSERT_EQ(held.rename_at(directory, "T.TMP", "a.txt"), 0);
  EXPECT_EQ(view.contents("a.txt"), "new");
  ASSERT_EQ(held.remove_at(directory, "B.DAT"), 0);
  EXPECT_EQ(view.contents("B.DAT"), "<missing>");
  std::vector<std::string> names;
  ASSERT_EQ(held.list_at(directory, names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "big.bin", "sub"}));
  FileStatus status;
  ASSERT_EQ(held.entry_status_at(directory, "sub", status), 0);
  EXPECT_TRUE(status.is_directory);
  EXPECT_EQ(held.status_at(directory, "B.DAT", status), -1);
  // A name is one entry: it never leads out of the directory.
  EXPECT_FALSE(held.open_at(directory, "../a.txt", O_RDONLY, 0).is_open());
  EXPECT_EQ(held.sync_directory(directory), 0);
  EXPECT_EQ(held.close_directory(directory), 0);
}

TEST_F(HeldFixture, CreatingExclusivelyFailsOverAFileBelowAndOverAHeldOne) {
  EXPECT_EQ(view.open_error("a.txt", O_WRONLY | O_CREAT | O_EXCL), EEXIST);
  ASSERT_TRUE(view.create("NEW.TXT", "x"));
  EXPECT_EQ(view.open_error("NEW.TXT", O_WRONLY | O_CREAT | O_EXCL), EEXIST);
  // The refused open must not have emptied the held file.
  EXPECT_EQ(view.contents("NEW.TXT"), "x");
}

TEST_F(HeldFixture, ListingMergesCreatedAndRemovedNamesInByteOrder) {
  ASSERT_TRUE(view.create("C.TMP", ""));
  ASSERT_TRUE(view.create("_x", "1"));
  ASSERT_TRUE(view.create("sub/D.VSL", "2"));
  ASSERT_EQ(held.remove(view.at("a.txt")), 0);
  // Byte order puts capitals first, then "_" (0x5F), then small letters (from 0x61), so "_x" falls
  // between "C.TMP" and "big.bin".
  EXPECT_EQ(view.names(), (std::vector<std::string>{"B.DAT", "C.TMP", "_x", "big.bin", "sub"}));
  EXPECT_EQ(view.names("sub"), (std::vector<std::string>{"D.VSL", "c.txt"}));
}

TEST_F(HeldFixture, RemovedFileIsGoneAndAHandleOpenedBeforeStillReadsIt) {
  const FileHandle handle = held.open(view.at("a.txt"), O_RDONLY, 0);
  ASSERT_TRUE(handle.is_open());
  ASSERT_EQ(held.remove(view.at("a.txt")), 0);
  FileStatus status;
  int error = 0;
  EXPECT_FALSE(view.status("a.txt", status, error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(view.contents("a.txt"), "<missing>");
  // The disk still has the file, yet a second removal fails because the layer remembers the first.
  EXPECT_EQ(held.remove(view.at("a.txt")), -1);
  // Zero-filled and longer than the five bytes read, so the text is terminated when it becomes a
  // string.
  char buffer[10] = {};
  EXPECT_EQ(held.read(handle, buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer), "alpha");
  EXPECT_EQ(held.close(handle), 0);
}

// A rename leaves a file's own time and mode alone, so both must come from the file on the disk
// and not from the moment of the rename.
TEST_F(HeldFixture, FileBelowRenamedIsUnderItsNewNameOnlyWithItsOldTimeAndMode) {
  ASSERT_EQ(held.rename(view.at("B.DAT"), view.at("sub/MOVED.DAT")), 0);
  EXPECT_EQ(view.contents("B.DAT"), "<missing>");
  EXPECT_EQ(view.contents("sub/MOVED.DAT"), "bravo bytes");
  FileStatus status;
  int error = 0;
  ASSERT_TRUE(view.status("sub/MOVED.DAT", status, error));
  EXPECT_EQ(status.modified, OldTime);
  EXPECT_EQ(status.mode, 0640u);
  EXPECT_EQ(status.size, 11);
  EXPECT_EQ(view.names(), (std::vector<std::string>{"a.txt", "big.bin", "sub"}));
}

TEST_F(HeldFixture, HeldFileDatedGivenAModeAndRenamedOverAFileBelowReplacesIt) {
  const std::string temporary = view.at(".libgraft-1-0.tmp");
  const FileHandle handle = held.open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(handle.is_open());
  ASSERT_EQ(held.write(handle, "new", 3), 3);
  ASSERT_EQ(held.write(handle, " data", 5), 5);
  EXPECT_EQ(held.start_writeback(handle), 0);
  EXPECT_EQ(held.sync(handle), 0);
  // Set after the last write, since a later write would be expected to move the time again. The
  // checks below require it to survive the close and the rename.
  EXPECT_EQ(held.set_time(handle, SetTime), 0);
  EXPECT_EQ(held.set_mode(handle, 0640), 0);
  FileStatus status;
  ASSERT_EQ(held.handle_status(handle, status), 0);
  EXPECT_EQ(status.modified, SetTime);
  EXPECT_EQ(held.close(handle), 0);
  ASSERT_EQ(held.rename(temporary, view.at("a.txt")), 0);
  EXPECT_EQ(view.contents("a.txt"), "new data");
  int error = 0;
  ASSERT_TRUE(view.status("a.txt", status, error));
  EXPECT_EQ(status.modified, SetTime);
  EXPECT_EQ(status.mode, 0640u);
  EXPECT_EQ(status.size, 8);
  EXPECT_EQ(view.names(), (std::vector<std::string>{"B.DAT", "a.txt", "big.bin", "sub"}));
}

TEST_F(HeldFixture, FileBelowWrittenInPlaceShowsItsOwnBytesAroundTheWrittenOnes) {
  const FileHandle handle = held.open(view.at("big.bin"), O_RDWR, 0);
  ASSERT_TRUE(handle.is_open());
  // Four bytes from 4094 reach 4097, across the boundary at 4096, so blocks 0 and 1 are both
  // touched.
  ASSERT_EQ(held.seek(handle, 4094), 4094);
  ASSERT_EQ(held.write(handle, "XYZW", 4), 4);
  // Two bytes past the end at 100000: the gap reads as zeros and the file grows to 100003 bytes.
  // This lands in block 24, the third block written.
  ASSERT_EQ(held.seek(handle, 100002), 100002);
  ASSERT_EQ(held.write(handle, "E", 1), 1);
  EXPECT_EQ(held.close(handle), 0);
  std::string expected(100000, 'b');
  expected.replace(4094, 4, "XYZW");
  expected += std::string(2, '\0') + "E";
  EXPECT_EQ(view.contents("big.bin"), expected);
  EXPECT_LE(held.held_bytes(), 3u * 4096u) << "only the written blocks are held";
}

TEST_F(HeldFixture, FileBelowTruncatedIsEmptyThenHoldsWhatWasWritten) {
  const FileHandle handle = held.open(view.at("B.DAT"), O_WRONLY | O_TRUNC, 0);
  ASSERT_TRUE(handle.is_open());
  FileStatus status;
  ASSERT_EQ(held.handle_status(handle, status), 0);
  EXPECT_EQ(status.size, 0);
  EXPECT_EQ(status.mode, 0640u);
  // Read through a second handle while the writer is still open: the truncation shows at once,
  // before anything is written or closed.
  EXPECT_EQ(view.contents("B.DAT"), "");
  ASSERT_EQ(held.write(handle, "short", 5), 5);
  EXPECT_EQ(view.contents("B.DAT"), "short") << "a reader sees what a writer wrote";
  EXPECT_EQ(held.close(handle), 0);
}

TEST_F(HeldFixture, RenamingALargeFileBelowHoldsNoneOfItsBytes) {
  ASSERT_EQ(held.rename(view.at("big.bin"), view.at("sub/big.bin")), 0);
  EXPECT_EQ(view.contents("sub/big.bin"), std::string(100000, 'b'));
  // Counted after the whole file was read back, so neither the rename nor the reading may bring
  // its bytes into the layer.
  EXPECT_EQ(held.held_bytes(), 0u);
}

TEST_F(HeldFixture, WhatCannotBeDoneFailsAsOnTheHost) {
  EXPECT_EQ(view.open_error("gone/NEW.TXT", O_WRONLY | O_CREAT | O_EXCL), ENOENT);
  // A file used as a directory gives ENOTDIR, where a parent that does not exist gives ENOENT.
  EXPECT_EQ(view.open_error("a.txt/NEW.TXT", O_WRONLY | O_CREAT | O_EXCL), ENOTDIR);
  EXPECT_EQ(view.open_error("NONE.TXT", O_RDONLY), ENOENT);
  EXPECT_EQ(view.open_error("NONE.TXT", O_WRONLY), ENOENT);
  EXPECT_EQ(view.open_error("sub", O_WRONLY), EISDIR);
  EXPECT_EQ(held.remove(view.at("sub")), -1);
  EXPECT_EQ(held.rename(view.at("a.txt"), view.at("gone/a.txt")), -1);
  EXPECT_EQ(held.rename(view.at("a.txt"), view.at("sub")), -1);
  EXPECT_EQ(held.rename(view.at("NONE.TXT"), view.at("b.txt")), -1);
  const FileHandle reading = held.open(view.at("a.txt"), O_RDONLY, 0);
  ASSERT_TRUE(reading.is_open());
  errno = 0;
  EXPECT_EQ(held.write(reading, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(held.close(reading), 0);
  // The first close ended the handle, so closing it again is an error.
  EXPECT_EQ(held.close(reading), -1);
  // The failed renames above must have left their source in place with its bytes.
  EXPECT_EQ(view.contents("a.txt"), "alpha");
  EXPECT_EQ(view.names("gone"), std::vector<std::string>{"<failed>"});
}

// On POSIX systems a rename is sure to survive a crash only once the directory holding the name is
// synced, so a directory must open read-only and accept a sync like a file.
TEST_F(HeldFixture, DirectoryOpensAndFlushesAsARenameIsMadeToLast) {
  const FileHandle handle = held.open(root, O_RDONLY | O_DIRECTORY, 0);
  ASSERT_TRUE(handle.is_open());
  EXPECT_EQ(held.sync(handle), 0);
  EXPECT_EQ(held.close(handle), 0);
}

}  // namespace
