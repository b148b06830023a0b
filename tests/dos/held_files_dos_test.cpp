// The held file layer under the program's own writes: the atomic replacement of a DOS stream and
// the library copy of a diskette run as usual, later reads see the new files, and the disk under
// the layer is the same afterwards, entry for entry and date for date.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos_streams.h"
#include "expected_screens.h"
#include "host_tree.h"
#include "platform/held_files.h"
#include "screen/memory_display.h"
#include "test_support.h"
#include "transfer/library_copy.h"

namespace {

using expected::CopyingTitle;
using expected::ErrorTitle;
using expected::NotLibraryTitle;

constexpr FileTime OldTime{650000000, 111111111};
constexpr FileTime FirstSourceTime{660000000, 222222223};
constexpr FileTime SecondSourceTime{670000000, 333333335};

// A disk that cannot be written: every call that would change it fails, as on a read-only
// mount (the tests run as root, whom permissions do not stop). Counts what it refused.
struct ReadOnlyFiles : RealFiles {
  long refused = 0;
  int refuse() {
    ++refused;
    errno = EROFS;
    return -1;
  }
  FileHandle refuse_open() {
    refuse();
    return FileHandle();
  }
  FileHandle open(const std::string& path, int flags, unsigned mode) override {
    const bool changes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
    return changes ? refuse_open() : RealFiles::open(path, flags, mode);
  }
  long write(FileHandle, const void*, std::size_t) override { return refuse(); }
  int sync(FileHandle) override { return refuse(); }
  int sync_directory(DirectoryHandle) override { return refuse(); }
  int start_writeback(FileHandle) override { return refuse(); }
  int rename(const std::string&, const std::string&) override { return refuse(); }
  int remove(const std::string&) override { return refuse(); }
  int set_time(FileHandle, FileTime) override { return refuse(); }
  int set_mode(FileHandle, unsigned) override { return refuse(); }
  FileHandle open_at(DirectoryHandle directory, const std::string& name, int flags,
                     unsigned mode) override {
    const bool changes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
    return changes ? refuse_open() : RealFiles::open_at(directory, name, flags, mode);
  }
  int rename_at(DirectoryHandle, const std::string&, const std::string&) override {
    return refuse();
  }
  int remove_at(DirectoryHandle, const std::string&) override { return refuse(); }
};

// Diskette A: with two libraries, C:\LIB holding an older first library and a temporary file
// that a killed run left, every entry dated.
struct Disks {
  TempDir temp;
  std::string diskette = temp / "a";
  std::string fixed = temp / "c";
  std::string library = temp / "c/LIB";
  const std::string first = pattern(40000, 1);  // more than one copy buffer
  const std::string second = pattern(777, 2);
  tree::Snapshot before;

  Disks() {
    write_file(diskette + "/LIBGRAFT.DAT",
               manifest_line("DLIB1.VSL", "Office Symbols") + manifest_line("DLIB2.VSL", "Maps"));
    write_file(diskette + "/DLIB1.VSL", first);
    write_file(diskette + "/DLIB2.VSL", second);
    write_file(library + "/DLIB1.VSL", "an older library");
    write_file(library + "/.libgraft-999999-0.tmp", "left by a killed run");
    tree::set_time(diskette + "/DLIB1.VSL", FirstSourceTime);
    tree::set_time(diskette + "/DLIB2.VSL", SecondSourceTime);
    for (const std::string& path : {diskette + "/LIBGRAFT.DAT", library + "/DLIB1.VSL",
                                    library + "/.libgraft-999999-0.tmp", library, diskette, fixed})
      tree::set_time(path, OldTime);
    before = tree::snapshot(temp.path);
  }
  std::vector<std::string> changes() const {
    return tree::differences(before, tree::snapshot(temp.path));
  }
};

// The program over the held layer over the given files below.
struct HeldProgram {
  HeldFiles held;
  MemoryDisplay display;
  DosDrives drives;
  ProgramState state;

  HeldProgram(HostFiles& below, const Disks& disks)
      : held(below),
        drives(held, drive_map({{'A', disks.diskette}, {'C', disks.fixed}}), disks.diskette),
        state(display, drives) {
    state.buffers.CopyBufferSize = 32768;
    state.buffers.CopyBuffer = std::make_unique<Byte[]>(state.buffers.CopyBufferSize);
    set_slot(state, 1, "C:\\LIB");
  }

  // A file's bytes and time as the program reads them through its streams; "<missing>" when
  // it cannot be opened.
  std::string read(const char* dos_path, FileTime* time = nullptr) {
    StreamPointer stream = open_dos_stream(drives, dos_path, "rb");
    if (!stream) return "<missing>";
    std::string bytes(200000, '\0');
    bytes.resize(read_stream(*stream, bytes.data(), 1, bytes.size()));
    EXPECT_TRUE(stream->at_end());
    EXPECT_TRUE(close_stream(stream));
    if (time != nullptr) {
      DosHandle handle = open_dos_handle(drives, dos_path, 0);
      EXPECT_TRUE(handle_time(drives, handle, *time));
      close_dos_handle(drives, handle);
    }
    return bytes;
  }
  std::vector<std::string> library_names(const Disks& disks) {
    std::vector<std::string> names;
    EXPECT_EQ(held.list(disks.library, names), 0);
    return names;
  }
};

// The atomic replacement and the library copy over the held layer, on a writable disk and on
// one that refuses every change.
template <typename Below>
void replace_and_copy(Below& below) {
  Disks disks;
  {
    HeldProgram program(below, disks);
    StreamPointer stream = open_dos_stream(program.drives, "C:\\LIB\\notes.txt", "wb");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(write_stream(*stream, "held ", 1, 5), 5u);
    ASSERT_EQ(write_stream(*stream, "notes", 1, 5), 5u);
    set_stream_time(*stream, SecondSourceTime);
    ASSERT_TRUE(close_stream(stream));
    FileTime time;
    EXPECT_EQ(program.read("C:\\LIB\\NOTES.TXT", &time), "held notes");
    EXPECT_EQ(time, SecondSourceTime);
    EXPECT_EQ(program.library_names(disks),
              (std::vector<std::string>{".libgraft-999999-0.tmp", "DLIB1.VSL", "NOTES.TXT"}))
        << "a write leaves other temporary files alone, and no new one is seen";
  }
  EXPECT_EQ(disks.changes(), std::vector<std::string>{});

  {
    HeldProgram program(below, disks);
    program.display.press('x');
    EXPECT_EQ(copy_libraries(program.state, cp437("A:"), 1), CopyResult::Done);
    EXPECT_EQ(program.display.keys.size(), 1u) << "no error screen waited for a key";
    FileTime time;
    EXPECT_TRUE(program.read("C:\\LIB\\DLIB1.VSL", &time) == disks.first);
    EXPECT_EQ(time, FirstSourceTime);
    EXPECT_TRUE(program.read("C:\\LIB\\DLIB2.VSL", &time) == disks.second);
    EXPECT_EQ(time, SecondSourceTime);
    EXPECT_EQ(program.library_names(disks),
              (std::vector<std::string>{".libgraft-999999-0.tmp", "DLIB1.VSL", "DLIB2.VSL"}));
    EXPECT_LE(program.held.held_bytes(), disks.first.size() + disks.second.size() + 2 * 4096)
        << "the held copies take about their own size";
  }
  EXPECT_EQ(disks.changes(), std::vector<std::string>{});
}

TEST(HeldFilesDos, ReplacementAndCopySeenThroughTheLayerWhileTheDiskStays) {
  RealFiles real;
  replace_and_copy(real);
}

TEST(HeldFilesDos, ReadOnlyDiskIsEnoughAndNoChangeReachesIt) {
  ReadOnlyFiles read_only;
  replace_and_copy(read_only);
  EXPECT_EQ(read_only.refused, 0) << "no change was even tried on the disk";
}

// The result a copy must give, from what it showed the user: screen 11 for a diskette whose
// list could not be read, the error screen for a copy that failed (either waits for the key),
// and for a copy that got over the failure the copying screen still up, the key unread.
CopyResult shown_result(const MemoryDisplay& display) {
  const std::string title = display.trimmed_row(0);
  if (title == NotLibraryTitle) return CopyResult::NotLibraryDisk;
  if (title == ErrorTitle) return CopyResult::Failed;
  EXPECT_EQ(title, CopyingTitle);
  return CopyResult::Done;
}

// Every call of the files below failed in turn during the copy of a diskette: the program meets
// the failure as it would on a real disk, and the disk never changes. A library file the
// program reads afterwards is the one from before or the diskette's whole, and all of both
// once the copy is done; a diskette refused as no library disk changes nothing.
TEST(HeldFilesDos, FaultSweepNeverChangesTheDisk) {
  Disks disks;
  constexpr long Limit = 5000;
  long n = 1;
  bool got_through = false;
  long results[3] = {};
  for (; n <= Limit && !got_through; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    FailingFiles failing;
    {
      HeldProgram program(failing, disks);
      program.display.press('x');
      failing.fail_call(n);
      std::optional<CopyResult> result;
      try {
        result = copy_libraries(program.state, cp437("A:"), 1);
      } catch (const ProgramEnd&) {
        ADD_FAILURE() << "the copy waited for more than the one key of an error screen";
      }
      got_through = !failing.failed();
      failing.fail_call(0);
      const CopyResult expected = got_through ? CopyResult::Done : shown_result(program.display);
      EXPECT_EQ(result, expected);
      EXPECT_EQ(program.display.keys.size(), expected == CopyResult::Done ? 1u : 0u)
          << "an error screen, and only one, waited for the key";
      const std::string first = program.read("C:\\LIB\\DLIB1.VSL");
      const std::string second = program.read("C:\\LIB\\DLIB2.VSL");
      switch (expected) {
        case CopyResult::Done:
          EXPECT_TRUE(first == disks.first);
          EXPECT_TRUE(second == disks.second);
          break;
        case CopyResult::NotLibraryDisk:
          EXPECT_EQ(first, "an older library");
          EXPECT_EQ(second, "<missing>");
          break;
        case CopyResult::Failed:
          EXPECT_TRUE(first == "an older library" || first == disks.first);
          EXPECT_TRUE(second == "<missing>" || second == disks.second);
          break;
      }
      ++results[static_cast<int>(expected) + 1];
    }
    const std::vector<std::string> changes = disks.changes();
    EXPECT_EQ(changes, std::vector<std::string>{});
    if (!changes.empty()) break;
  }
  EXPECT_TRUE(got_through) << "no run got through within " << Limit << " calls";
  std::printf(
      "fault sweep over held files: calls 1 to %ld failed in turn; %ld refused the diskette, %ld "
      "failed the copy, %ld got over the failure\n",
      n - 1, results[0], results[1], results[2]);
}

}  // namespace
