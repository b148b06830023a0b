// The installation sequence on the in-memory display: what happens when the diskette's manifest
// goes away between the copy and the link.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/errors.h"
#include "driver/installation.h"
#include "expected_screens.h"
#include "little_endian.h"
#include "test_support.h"

namespace {

// The real files, except that the diskettes' manifests open only the given number of times.
struct VanishingManifest : FailingFiles {
  int opens_left = 0;
  FileHandle open(const std::string& path, int flags, unsigned mode) override {
    const std::string manifest = "/LIBGRAFT.DAT";
    if (path.size() > manifest.size() &&
        path.compare(path.size() - manifest.size(), manifest.size(), manifest) == 0) {
      if (opens_left == 0) return FileHandle();
      --opens_left;
    }
    return FailingFiles::open(path, flags, mode);
  }
  FileHandle open_at(DirectoryHandle directory, const std::string& name, int flags,
                     unsigned mode) override {
    if (name == "LIBGRAFT.DAT") {
      if (opens_left == 0) return FileHandle();
      --opens_left;
    }
    return FailingFiles::open_at(directory, name, flags, mode);
  }
};

// Keeps row 0 and row 2 of the screen at every key wait.

// A library file with one symbol, number 1100, in record 103.
std::string one_symbol_library() {
  std::string file(1040, '\0');
  put_word(file, 0, 103);
  put_word(file, 1030, 1100);
  return file;
}

using expected::InsertTitle;
using expected::NotLibraryTitle;
using expected::WindowsTitle;
const std::string NotLibraryRow =
    "       The disk in drive A: is not an Optional Library disk.  If it is a";

// Two diskettes for drive A:, each with one library and its manifest; a fixed disk C: whose
// WIN.INI names C:\LIB, which holds the index.
struct InstallationSequence : ::testing::Test {
  TempDir root;
  std::string library_directory = root / "c/LIB";
  std::string original_index = std::string(2400, '\x00');
  std::vector<std::string> diskettes = {root / "a1", root / "a2"};
  VanishingManifest files;
  WaitRecordingDisplay display;
  std::unique_ptr<DosDrives> drives;
  std::unique_ptr<ProgramState> state;

  void SetUp() override {
    state.reset();
    write_file(root / "c/WINDOWS/WIN.INI", "[V&S]\r\nSYMBOLS=C:\\LIB\r\n");
    for (const std::string& diskette : diskettes) {
      write_file(diskette + "/LIBGRAFT.DAT", "DLIB101.VSL     Optional Library #1\r\n");
      write_file(diskette + "/DLIB101.VSL", one_symbol_library());
    }
    DriveMap map = drive_map({{'C', root / "c"}});
    map.directories[0] = diskettes;
    drives = std::make_unique<DosDrives>(files, map, diskettes.front());
    state = std::make_unique<ProgramState>(display, *drives);
    allocate_test_buffers(*state);
    write_file(library_directory + "/INDEX.VSL", original_index);
  }
};

// The copy reads the manifest, the link finds it gone: screen 11 names the drive, and after its
// key the run ends as aborted with the index on disk as it was and the copy in place.
TEST_F(InstallationSequence, ManifestGoneWhenLinkingEndsTheRunAsAborted) {
  struct Case {
    const char* name;
    std::string keys;
    int manifest_opens;  // the opens that succeed
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {"first diskette", "\r ", 1, {WindowsTitle, NotLibraryTitle}},
      {"further diskette", "\rC ", 3, {WindowsTitle, InsertTitle, NotLibraryTitle}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    display.pictures.clear();
    display.keys.clear();
    display.type(c.keys);
    files.opens_left = c.manifest_opens;

    EXPECT_EQ(run_installation(*state), Outcome::Aborted);
    EXPECT_EQ(abort_explanation(state->abort_record),
              "libgraft: the disk in drive A: is not an Optional Library disk");
    ASSERT_EQ(display.pictures.size(), c.titles.size());
    for (std::size_t w = 0; w < c.titles.size(); ++w)
      EXPECT_EQ(display.pictures[w][0], c.titles[w]) << "wait " << w;
    EXPECT_EQ(display.pictures.back()[2], NotLibraryRow);
    EXPECT_TRUE(display.keys.empty());
    EXPECT_EQ(read_file(library_directory + "/INDEX.VSL"), original_index);
    EXPECT_EQ(read_file(library_directory + "/DLIB101.VSL"), one_symbol_library());
  }
}

}  // namespace
