#include "transfer/library_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "dos/dos_streams.h"
#include "expected_screens.h"
#include "host_tree.h"
#include "test_support.h"

namespace {

constexpr std::size_t FullBuffer = 32768;

using expected::CopyingTitle;
using expected::ErrorTitle;
using expected::NotLibraryTitle;

// Rows 10 to 15 of the two-drive picture with both indicators idle, trailing blanks removed.
std::vector<std::string> two_drive_rows() {
  const std::string floppy[6] = {
      "\xDA" + times(0xC4, 30) + "\xBF",
      "\xB3" + times(' ', 11) + "\xD5" + times(0xCD, 7) + "\xB8" + times(' ', 6) + "\xB0" +
          times(' ', 3) + "\xB3",
      "\xC3" + times(0xC4, 11) + "\xD9" + times(' ', 7) + "\xC0" + times(0xC4, 10) + "\xB4",
      "\xC3" + times(0xC4, 11) + "\xBF" + times(' ', 7) + "\xDA" + times(0xC4, 10) + "\xB4",
      "\xB3" + times(' ', 11) + "\xD4" + times(0xCD, 7) + "\xBE" + times(' ', 10) + "\xB3",
      "\xC0" + times(0xC4, 30) + "\xD9",
  };
  const std::string fixed[6] = {
      "\xDA" + times(0xC4, 30) + "\xBF",
      "\xB3" + times(' ', 30) + "\xB3",
      "\xB3" + times(' ', 30) + "\xB3",
      "\xC6" + times(0xCD, 30) + "\xB5",
      "\xC6" + times(0xCD, 4) + "\xB0\xB0" + times(0xCD, 24) + "\xB5",
      "\xC0" + times(0xC4, 30) + "\xD9",
  };
  std::vector<std::string> rows;
  for (int r = 0; r < 6; ++r) rows.push_back(times(' ', 5) + floppy[r] + times(' ', 6) + fixed[r]);
  return rows;
}

// Screen 7 as the copy leaves it between reads and writes, row by row, trailing blanks removed.
std::vector<std::string> copying_screen() {
  std::vector<std::string> rows(ScreenRows);
  rows[0] = CopyingTitle;
  rows[2] = "       LIBGRAFT is copying libraries.  The files are being transferred";
  rows[4] = "       from the Optional Library diskette.";
  rows[7] = times(' ', 28) + "DO NOT REMOVE DISKETTE";
  const std::vector<std::string> picture = two_drive_rows();
  for (std::size_t r = 0; r < picture.size(); ++r) rows[10 + r] = picture[r];
  return rows;
}

const std::string Error8 = "       #8 Disk error occured while linking Optional Library diskette.";
const std::string Error11 = "       #11 Unable to link library into index.  Possibly bad disk.";
const std::string Error13 = "       #13 Destination disk is full.  Make room and restart LIBGRAFT.";
const std::string NotLibraryRow2 =
    "       The disk in drive A: is not an Optional Library disk.  If it is a";

// An in-memory display that keeps a picture of every screen just before it is cleared.
struct RecordingDisplay : MemoryDisplay {
  std::vector<std::vector<std::string>> cleared_screens;

  void blank_window(Byte attribute) override {
    cleared_screens.push_back(screen_rows(*this));
    MemoryDisplay::blank_window(attribute);
  }
  /// How many times screen 7 was shown, counting the one still on the screen.
  int copying_screens() const {
    int count = trimmed_row(0) == CopyingTitle ? 1 : 0;
    for (const auto& cleared : cleared_screens)
      if (cleared[0] == CopyingTitle) ++count;
    return count;
  }
};

// Host files that watch the indicators at every call, count the reads of library files, and can
// fail the n-th library read or write.
struct WatchedFiles : FailingFiles {
  const MemoryDisplay* display = nullptr;
  std::string diskette_directory;
  std::map<FileHandle, std::string> open_paths;
  long library_reads = 0;
  long copy_writes = 0;
  long fail_library_read = 0;  // 0: none
  // After the n-th library read (0: none), the source is cut or grown to this length, as when
  // another program changes it on the diskette while it is copied.
  long resize_after_read = 0;
  off_t resize_to = 0;
  long short_copy_write = 0;  // 0: none
  // Fails the n-th call of one kind on a temporary file (0: none).
  FileCall temporary_fail_kind = FileCall::Open;
  long temporary_fail_at = 0;
  long temporary_calls = 0;
  std::vector<std::string> faults;

  bool copying_visible() const { return display->trimmed_row(0) == CopyingTitle; }
  void expect_cell(int column, int row, Byte glyph, const char* when) {
    if (display->cell(column, row) != glyph)
      faults.push_back(std::string(when) + ": cell " + std::to_string(column) + "," +
                       std::to_string(row) + " is " + std::to_string(display->cell(column, row)));
  }
  // Outside a read and a write, both indicators are idle while screen 7 is up.
  void expect_idle(const char* when) {
    if (!copying_visible()) return;
    expect_cell(32, 11, 0xB0, when);
    expect_cell(48, 14, 0xB0, when);
    expect_cell(49, 14, 0xB0, when);
  }
  bool is_library_source(FileHandle handle) const {
    const auto found = open_paths.find(handle);
    if (found == open_paths.end()) return false;
    const std::string& path = found->second;
    const std::string prefix = diskette_directory + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    std::string name = path.substr(prefix.size());
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name != "LIBGRAFT.DAT";
  }

  static bool is_temporary_path(const std::string& path) {
    return is_temporary_name(path.substr(path.find_last_of('/') + 1));
  }
  // Counts a call of the kind on a temporary file; arms the failure when it is the chosen one.
  void watch_temporary(FileCall kind, const std::string& path) {
    if (temporary_fail_at == 0 || kind != temporary_fail_kind || !is_temporary_path(path)) return;
    if (++temporary_calls == temporary_fail_at) fail_call(1);
  }
  void watch_temporary(FileCall kind, FileHandle handle) {
    const auto found = open_paths.find(handle);
    if (found != open_paths.end()) watch_temporary(kind, found->second);
  }

  FileHandle open(const std::string& path, int flags, unsigned mode) override {
    expect_idle("open");
    const FileHandle handle = FailingFiles::open(path, flags, mode);
    if (handle.is_open()) open_paths[handle] = path;
    return handle;
  }
  FileHandle open_at(DirectoryHandle directory, const std::string& name, int flags,
                     unsigned mode) override {
    expect_idle("open");
    const FileHandle handle = FailingFiles::open_at(directory, name, flags, mode);
    if (handle.is_open()) open_paths[handle] = path_at(directory, name);
    return handle;
  }
  long read(FileHandle handle, void* buffer, std::size_t size) override {
    if (!is_library_source(handle)) {
      expect_idle("other read");
      return FailingFiles::read(handle, buffer, size);
    }
    ++library_reads;
    expect_cell(32, 11, 0xDB, "library read");
    expect_cell(48, 14, 0xB0, "library read");
    expect_cell(49, 14, 0xB0, "library read");
    if (library_reads == fail_library_read) fail_call(1);
    const long count = FailingFiles::read(handle, buffer, size);
    if (library_reads == resize_after_read &&
        ::truncate(open_paths[handle].c_str(), resize_to) != 0)
      faults.push_back("the source could not be resized");
    return count;
  }
  long write(FileHandle handle, const void* buffer, std::size_t size) override {
    ++copy_writes;
    expect_cell(32, 11, 0xB0, "write");
    expect_cell(48, 14, 0xDB, "write");
    expect_cell(49, 14, 0xDB, "write");
    if (copy_writes == short_copy_write) fail_call(1);
    return FailingFiles::write(handle, buffer, size);
  }
  int close(FileHandle handle) override {
    expect_idle("close");
    watch_temporary(FileCall::Close, handle);
    open_paths.erase(handle);
    return FailingFiles::close(handle);
  }
  int close_directory(DirectoryHandle directory) override {
    expect_idle("close");
    return FailingFiles::close_directory(directory);
  }
  int sync(FileHandle handle) override {
    expect_idle("sync");
    watch_temporary(FileCall::Sync, handle);
    return FailingFiles::sync(handle);
  }
  int sync_directory(DirectoryHandle directory) override {
    expect_idle("sync");
    return FailingFiles::sync_directory(directory);
  }
  int rename(const std::string& from, const std::string& to) override {
    expect_idle("rename");
    watch_temporary(FileCall::Rename, from);
    return FailingFiles::rename(from, to);
  }
  int rename_at(DirectoryHandle directory, const std::string& from,
                const std::string& to) override {
    expect_idle("rename");
    watch_temporary(FileCall::Rename, path_at(directory, from));
    return FailingFiles::rename_at(directory, from, to);
  }
  int handle_status(FileHandle handle, FileStatus& result) override {
    expect_idle("handle status");
    return FailingFiles::handle_status(handle, result);
  }
  int directory_status(DirectoryHandle directory, FileStatus& result) override {
    expect_idle("handle status");
    return FailingFiles::directory_status(directory, result);
  }
  int set_time(FileHandle handle, FileTime time) override {
    expect_idle("set time");
    watch_temporary(FileCall::SetTime, handle);
    return FailingFiles::set_time(handle, time);
  }
  int set_mode(FileHandle handle, unsigned mode) override {
    expect_idle("set mode");
    watch_temporary(FileCall::SetMode, handle);
    return FailingFiles::set_mode(handle, mode);
  }
};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

using Files = std::vector<std::pair<std::string, std::string>>;

// A diskette in A: and a library directory C:\LIB in slot 1, on a fresh program.
struct CopyRig {
  TempDir temp;
  std::string diskette = temp / "a";
  std::string library = temp / "c/LIB";
  WatchedFiles files;
  RecordingDisplay display;
  std::unique_ptr<DosDrives> drives;
  std::unique_ptr<ProgramState> state;
  std::map<std::string, FileTime> times;  // host path -> time given to it by the rig

  explicit CopyRig(std::size_t buffer_size = FullBuffer) {
    make_directory(diskette);
    make_directory(library);
    files.display = &display;
    files.diskette_directory = diskette;
    drives = std::make_unique<DosDrives>(files, drive_map({{'A', diskette}, {'C', temp / "c"}}),
                                         diskette);
    state = std::make_unique<ProgramState>(display, *drives);
    state->buffers.CopyBuffer = std::make_unique<Byte[]>(buffer_size);
    state->buffers.CopyBufferSize = static_cast<std::uint16_t>(buffer_size);
    set_slot(*state, 1, "C:\\LIB");
  }

  // Odd nanoseconds on every file, each a different time.
  void put(const std::string& path, const std::string& bytes) {
    write_file(path, bytes);
    const FileTime time{600000000 + static_cast<std::int64_t>(times.size()) * 86399,
                        123456789 + static_cast<std::int64_t>(times.size()) * 2000};
    EXPECT_TRUE(tree::set_time(path, time)) << path;
    times[path] = time;
  }
  void put_manifest(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += manifest_line(name, "Optional Library #1");
    put(diskette + "/LIBGRAFT.DAT", text);
  }
  std::int16_t run() {
    display.press('x');
    return static_cast<std::int16_t>(copy_libraries(*state, cp437("A:"), 1));
  }
};

// The library directory: every name must be expected, with the bytes and time expected of it.
void expect_library(const CopyRig& rig, const std::map<std::string, std::string>& bytes,
                    const std::map<std::string, FileTime>& expected_times) {
  std::vector<std::string> expected_names;
  for (const auto& [name, content] : bytes) expected_names.push_back(name);
  EXPECT_EQ(directory_names(rig.library), expected_names);
  for (const auto& [name, content] : bytes) {
    const std::string path = rig.library + "/" + name;
    EXPECT_EQ(read_file(path), content) << name;
    EXPECT_EQ(tree::modified_time(path), expected_times.at(name)) << name;
  }
}

TEST(CopyLibraries, EdgeCases) {
  const std::string with_eof_byte = pattern(999, 7) + "\x1A";
  std::vector<std::string> too_many_names;
  for (int i = 1; i <= 128; ++i) too_many_names.push_back("DLIB" + std::to_string(i) + ".VSL");
  struct Case {
    const char* name;
    bool has_manifest = true;
    std::vector<std::string> listed{};
    Files diskette{};        // host name, bytes
    Files library_before{};  // host name, bytes
    std::int16_t result = 1;
    const std::string* error_title = nullptr;  // the screen left showing; none: screen 7 or nothing
    const std::string* error_row = nullptr;
    int error_row_number = 0;
    std::vector<std::string> installed{};  // library host names now holding their source
    int copying_screens = 0;
    long library_reads = -1;  // -1: not counted
    long copy_writes = -1;
  } cases[] = {
      {.name = "a manifest that lists no file",
       .library_before = {{"OLD.VSL", "old"}},
       .library_reads = 0,
       .copy_writes = 0},
      {.name = "a source of 0 bytes",
       .listed = {"DLIB1.VSL"},
       .diskette = {{"DLIB1.VSL", ""}},
       .installed = {"DLIB1.VSL"},
       .copying_screens = 1,
       .library_reads = 1,
       .copy_writes = 0},
      {.name = "exactly one buffer",
       .listed = {"DLIB1.VSL"},
       .diskette = {{"DLIB1.VSL", pattern(FullBuffer, 1)}},
       .installed = {"DLIB1.VSL"},
       .copying_screens = 1,
       .library_reads = 2,
       .copy_writes = 1},
      {.name = "one buffer and one byte",
       .listed = {"DLIB1.VSL"},
       .diskette = {{"DLIB1.VSL", pattern(FullBuffer + 1, 2)}},
       .installed = {"DLIB1.VSL"},
       .copying_screens = 1,
       .library_reads = 3,
       .copy_writes = 2},
      {.name = "a last byte 0x1A",
       .listed = {"DLIB1.VSL"},
       .diskette = {{"DLIB1.VSL", with_eof_byte}},
       .installed = {"DLIB1.VSL"},
       .copying_screens = 1},
      {.name = "an existing file of the same name is replaced",
       .listed = {"DLIB1.VSL"},
       .diskette = {{"DLIB1.VSL", pattern(5000, 3)}},
       .library_before = {{"DLIB1.VSL", pattern(70000, 4)}},
       .installed = {"DLIB1.VSL"},
       .copying_screens = 1},
      {.name = "an existing file named in other case keeps its host name",
       .listed = {"DLIB1.VSL"},
       .diskette = {{"DLIB1.VSL", pattern(5000, 5)}},
       .library_before = {{"dlib1.vsl", pattern(100, 6)}},
       .installed = {"dlib1.vsl"},
       .copying_screens = 1},
      {.name = "a manifest name in other case than the diskette's file",
       .listed = {"dlib2.vsl"},
       .diskette = {{"DLIB2.VSL", pattern(5000, 5)}},
       .installed = {"DLIB2.VSL"},
       .copying_screens = 1},
      {.name = "two files, both installed",
       .listed = {"DLIB1.VSL", "DLIB2.VSL"},
       .diskette = {{"DLIB1.VSL", pattern(40000, 8)}, {"DLIB2.VSL", pattern(300, 9)}},
       .installed = {"DLIB1.VSL", "DLIB2.VSL"},
       .copying_screens = 2,
       .library_reads = 5,
       .copy_writes = 3},
      {.name = "the first listed file missing",
       .listed = {"DLIB1.VSL", "DLIB2.VSL"},
       .diskette = {{"DLIB2.VSL", pattern(300, 10)}},
       .library_before = {{"DLIB2.VSL", "old"}},
       .result = 0,
       .error_title = &ErrorTitle,
       .error_row = &Error8,
       .error_row_number = 12,
       .library_reads = 0,
       .copy_writes = 0},
      {.name = "the second listed file missing",
       .listed = {"DLIB1.VSL", "DLIB2.VSL", "DLIB3.VSL"},
       .diskette = {{"DLIB1.VSL", pattern(300, 11)}, {"DLIB3.VSL", pattern(300, 12)}},
       .library_before = {{"DLIB3.VSL", "old"}},
       .result = 0,
       .error_title = &ErrorTitle,
       .error_row = &Error8,
       .error_row_number = 12,
       .installed = {"DLIB1.VSL"},
       .copying_screens = 1,
       .library_reads = 2,
       .copy_writes = 1},
      {.name = "a manifest that lists the index file: nothing of the diskette copied",
       .listed = {"DLIB1.VSL", "index.vsl", "DLIB3.VSL"},
       .diskette = {{"DLIB1.VSL", pattern(300, 14)},
                    {"INDEX.VSL", pattern(4000, 15)},
                    {"DLIB3.VSL", pattern(300, 16)}},
       .library_before = {{"INDEX.VSL", pattern(2000, 17)}},
       .result = 0,
       .error_title = &ErrorTitle,
       .error_row = &Error11,
       .error_row_number = 12,
       .library_reads = 0,
       .copy_writes = 0},
      {.name = "a manifest of 128 records: nothing of the diskette copied",
       .listed = too_many_names,
       .diskette = {{"DLIB1.VSL", pattern(300, 18)}, {"DLIB128.VSL", pattern(300, 19)}},
       .library_before = {{"DLIB1.VSL", "old"}},
       .result = 0,
       .error_title = &ErrorTitle,
       .error_row = &Error8,
       .error_row_number = 12,
       .library_reads = 0,
       .copy_writes = 0},
      {.name = "a diskette without LIBGRAFT.DAT",
       .has_manifest = false,
       .diskette = {{"DLIB1.VSL", pattern(300, 13)}},
       .library_before = {{"DLIB1.VSL", "old"}},
       .result = -1,
       .error_title = &NotLibraryTitle,
       .error_row = &NotLibraryRow2,
       .error_row_number = 2,
       .library_reads = 0,
       .copy_writes = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyRig rig;
    if (c.has_manifest) rig.put_manifest(c.listed);
    for (const auto& [name, bytes] : c.diskette) rig.put(rig.diskette + "/" + name, bytes);
    std::map<std::string, std::string> expected_bytes;
    std::map<std::string, FileTime> expected_times;
    for (const auto& [name, bytes] : c.library_before) {
      rig.put(rig.library + "/" + name, bytes);
      expected_bytes[name] = bytes;
      expected_times[name] = rig.times[rig.library + "/" + name];
    }
    for (const std::string& name : c.installed) {
      for (const auto& [source_name, bytes] : c.diskette)
        if (upper(source_name) == upper(name)) {
          expected_bytes[name] = bytes;
          expected_times[name] = rig.times[rig.diskette + "/" + source_name];
        }
    }

    EXPECT_EQ(rig.run(), c.result);

    expect_library(rig, expected_bytes, expected_times);
    EXPECT_EQ(rig.display.copying_screens(), c.copying_screens);
    if (c.library_reads >= 0) {
      EXPECT_EQ(rig.files.library_reads, c.library_reads);
    }
    if (c.copy_writes >= 0) {
      EXPECT_EQ(rig.files.copy_writes, c.copy_writes);
    }
    EXPECT_EQ(rig.files.faults, std::vector<std::string>{});
    if (c.error_title != nullptr) {
      EXPECT_EQ(rig.display.trimmed_row(0), *c.error_title);
      EXPECT_EQ(rig.display.trimmed_row(c.error_row_number), *c.error_row);
      EXPECT_TRUE(rig.display.keys.empty()) << "the error screen waits for a key";
    } else {
      EXPECT_EQ(rig.display.keys.size(), 1u) << "no key is read after a copy that succeeded";
      if (c.copying_screens > 0) {
        EXPECT_EQ(screen_rows(rig.display), copying_screen());
      }
    }
    // Every screen 7 that was replaced was whole, with both indicators idle.
    for (const auto& screen : rig.display.cleared_screens) {
      if (screen[0] == CopyingTitle) {
        EXPECT_EQ(screen, copying_screen());
      }
    }
  }
}

TEST(CopyLibraries, ADisketteListingANameNoLibraryHasInstallsNothing) {
  // Only DLIBn.VSL, n from 1 to 127 as the index writes it, can ever be linked; any other name
  // listed behind a good one refuses the whole diskette before anything is copied.
  struct Case {
    const char* listed;
    bool accepted;
  } cases[] = {
      {"README.TXT", false},  {"DLIB007.VSL", false}, {"DLIB0.VSL", false},
      {"DLIB128.VSL", false}, {"FOO5.BAR", false},    {"DLIB5.VSLX", false},
      {"XDLIB5.VSL", false},  {"DLIB5", false},       {"DLIB1000.VSL", false},
      {"dlib5.vsl", true},    {"Dlib127.Vsl", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    CopyRig rig;
    rig.put_manifest({"DLIB1.VSL", c.listed});
    rig.put(rig.diskette + "/DLIB1.VSL", pattern(300, 30));
    rig.put(rig.diskette + "/" + upper(c.listed), pattern(400, 31));
    rig.put(rig.library + "/" + upper(c.listed), "the user's own file");
    std::map<std::string, std::string> expected_bytes = {{upper(c.listed), "the user's own file"}};
    std::map<std::string, FileTime> expected_times = {
        {upper(c.listed), rig.times[rig.library + "/" + upper(c.listed)]}};
    if (c.accepted) {
      expected_bytes = {{"DLIB1.VSL", pattern(300, 30)}, {upper(c.listed), pattern(400, 31)}};
      expected_times = {{"DLIB1.VSL", rig.times[rig.diskette + "/DLIB1.VSL"]},
                        {upper(c.listed), rig.times[rig.diskette + "/" + upper(c.listed)]}};
    }

    EXPECT_EQ(rig.run(), c.accepted ? 1 : 0);

    expect_library(rig, expected_bytes, expected_times);
    if (!c.accepted) {
      EXPECT_EQ(rig.display.copying_screens(), 0);
      EXPECT_EQ(rig.files.library_reads, 0);
      EXPECT_EQ(rig.display.trimmed_row(0), ErrorTitle);
      EXPECT_EQ(rig.display.trimmed_row(12), Error11);
    }
  }
}

TEST(CopyLibraries, SmallestBufferCopiesInChunksOfItsSize) {
  CopyRig rig(4096);
  rig.put_manifest({"DLIB1.VSL"});
  const std::string source = pattern(3 * 4096 + 10, 20);
  rig.put(rig.diskette + "/DLIB1.VSL", source);

  EXPECT_EQ(rig.run(), 1);

  expect_library(rig, {{"DLIB1.VSL", source}},
                 {{"DLIB1.VSL", rig.times[rig.diskette + "/DLIB1.VSL"]}});
  EXPECT_EQ(rig.files.copy_writes, 4);
  EXPECT_EQ(rig.files.faults, std::vector<std::string>{});
}

// Three listed files; the library directory already holds an older second and third.
struct ThreeFiles {
  CopyRig rig;
  std::string sources[3] = {pattern(FullBuffer + 500, 31), pattern(FullBuffer + 700, 32),
                            pattern(900, 33)};
  std::string old_second = pattern(2000, 34);
  std::string old_third = pattern(3000, 35);

  ThreeFiles() {
    rig.put_manifest({"DLIB1.VSL", "DLIB2.VSL", "DLIB3.VSL"});
    for (int i = 0; i < 3; ++i)
      rig.put(rig.diskette + "/DLIB" + std::to_string(i + 1) + ".VSL", sources[i]);
    rig.put(rig.library + "/DLIB2.VSL", old_second);
    rig.put(rig.library + "/dlib3.vsl", old_third);
  }
  FileTime source_time(int i) {
    return rig.times[rig.diskette + "/DLIB" + std::to_string(i + 1) + ".VSL"];
  }
};

TEST(CopyLibraries, ShortWriteOnTheSecondFileKeepsItsOldCopy) {
  ThreeFiles fixture;
  CopyRig& rig = fixture.rig;
  // The first file takes two writes; the second's first write gets only part of its chunk.
  rig.files.short_copy_write = 3;
  rig.files.short_write_bytes(1000);

  EXPECT_EQ(rig.run(), 0);

  expect_library(rig,
                 {{"DLIB1.VSL", fixture.sources[0]},
                  {"DLIB2.VSL", fixture.old_second},
                  {"dlib3.vsl", fixture.old_third}},
                 {{"DLIB1.VSL", fixture.source_time(0)},
                  {"DLIB2.VSL", rig.times[rig.library + "/DLIB2.VSL"]},
                  {"dlib3.vsl", rig.times[rig.library + "/dlib3.vsl"]}});
  EXPECT_EQ(rig.display.trimmed_row(0), ErrorTitle);
  EXPECT_EQ(rig.display.trimmed_row(12), Error13);
  EXPECT_TRUE(rig.display.keys.empty());
  EXPECT_EQ(rig.display.copying_screens(), 2);
  EXPECT_EQ(rig.files.copy_writes, 3) << "the copy stops at the short write";
  EXPECT_EQ(rig.files.faults, std::vector<std::string>{});
}

TEST(CopyLibraries, FailuresAfterTheTransferAreShortWrites) {
  struct Case {
    const char* name;
    FileCall kind;
  } cases[] = {
      {"the flush to disk fails", FileCall::Sync},
      {"the rename into place fails", FileCall::Rename},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreeFiles fixture;
    CopyRig& rig = fixture.rig;
    rig.files.fail_every(c.kind);

    EXPECT_EQ(rig.run(), 0);

    expect_library(rig, {{"DLIB2.VSL", fixture.old_second}, {"dlib3.vsl", fixture.old_third}},
                   {{"DLIB2.VSL", rig.times[rig.library + "/DLIB2.VSL"]},
                    {"dlib3.vsl", rig.times[rig.library + "/dlib3.vsl"]}});
    EXPECT_EQ(rig.display.trimmed_row(12), Error13);
    // The copies of a diskette are flushed and put in place together after the last one is made.
    EXPECT_EQ(rig.display.copying_screens(), 3);
  }
}

TEST(CopyLibraries, FailurePuttingTheSecondCopyInPlaceKeepsTheFirstInstalled) {
  struct Case {
    const char* name;
    FileCall kind;
  } cases[] = {
      {"the flush to disk fails", FileCall::Sync},
      {"the time cannot be given", FileCall::SetTime},
      {"the mode cannot be given", FileCall::SetMode},
      {"the close fails", FileCall::Close},
      {"the rename into place fails", FileCall::Rename},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreeFiles fixture;
    CopyRig& rig = fixture.rig;
    rig.files.temporary_fail_kind = c.kind;
    rig.files.temporary_fail_at = 2;

    EXPECT_EQ(rig.run(), 0);

    expect_library(rig,
                   {{"DLIB1.VSL", fixture.sources[0]},
                    {"DLIB2.VSL", fixture.old_second},
                    {"dlib3.vsl", fixture.old_third}},
                   {{"DLIB1.VSL", fixture.source_time(0)},
                    {"DLIB2.VSL", rig.times[rig.library + "/DLIB2.VSL"]},
                    {"dlib3.vsl", rig.times[rig.library + "/dlib3.vsl"]}});
    EXPECT_TRUE(rig.files.failed());
    EXPECT_EQ(rig.display.trimmed_row(0), ErrorTitle);
    EXPECT_EQ(rig.display.trimmed_row(12), Error13);
    EXPECT_TRUE(rig.display.keys.empty());
    EXPECT_EQ(rig.files.open_paths, (std::map<FileHandle, std::string>{}))
        << "every file is closed";
    EXPECT_EQ(rig.files.faults, std::vector<std::string>{});
  }
}

TEST(CopyLibraries, EveryFileIsClosedWhenTheCopyEnds) {
  struct Case {
    const char* name;
    long fail_library_read;
    std::int16_t result;
  } cases[] = {
      {"all copied", 0, 1},
      {"the third file's read fails", 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreeFiles fixture;
    CopyRig& rig = fixture.rig;
    rig.files.fail_library_read = c.fail_library_read;

    EXPECT_EQ(rig.run(), c.result);

    EXPECT_EQ(read_file(rig.library + "/DLIB1.VSL"), fixture.sources[0]);
    EXPECT_EQ(read_file(rig.library + "/DLIB2.VSL"), fixture.sources[1]);
    EXPECT_EQ(rig.files.open_paths, (std::map<FileHandle, std::string>{}));
  }
}

TEST(CopyLibraries, ReadErrorOnTheDisketteInstallsNothingForThatFile) {
  ThreeFiles fixture;
  CopyRig& rig = fixture.rig;
  // The first file takes three reads; the second file's second read fails.
  rig.files.fail_library_read = 5;

  EXPECT_EQ(rig.run(), 0);

  expect_library(rig,
                 {{"DLIB1.VSL", fixture.sources[0]},
                  {"DLIB2.VSL", fixture.old_second},
                  {"dlib3.vsl", fixture.old_third}},
                 {{"DLIB1.VSL", fixture.source_time(0)},
                  {"DLIB2.VSL", rig.times[rig.library + "/DLIB2.VSL"]},
                  {"dlib3.vsl", rig.times[rig.library + "/dlib3.vsl"]}});
  EXPECT_EQ(rig.display.trimmed_row(12), Error8);
  EXPECT_EQ(rig.files.library_reads, 5) << "a failed read is not repeated";
  EXPECT_EQ(rig.files.faults, std::vector<std::string>{});
}

TEST(CopyLibraries, ASourceThatChangesWhileItIsCopiedIsAReadError) {
  // The second file is 33468 bytes when it is opened; it changes after its first read.
  const off_t lengths[] = {0, 1000, 32768, 33000, 40000};
  for (const off_t length : lengths) {
    SCOPED_TRACE("cut or grown to " + std::to_string(length));
    ThreeFiles fixture;
    CopyRig& rig = fixture.rig;
    rig.files.resize_after_read = 4;  // the first file takes three reads
    rig.files.resize_to = length;

    EXPECT_EQ(rig.run(), 0);

    expect_library(rig,
                   {{"DLIB1.VSL", fixture.sources[0]},
                    {"DLIB2.VSL", fixture.old_second},
                    {"dlib3.vsl", fixture.old_third}},
                   {{"DLIB1.VSL", fixture.source_time(0)},
                    {"DLIB2.VSL", rig.times[rig.library + "/DLIB2.VSL"]},
                    {"dlib3.vsl", rig.times[rig.library + "/dlib3.vsl"]}});
    EXPECT_EQ(rig.display.trimmed_row(0), ErrorTitle);
    EXPECT_EQ(rig.display.trimmed_row(12), Error8);
    EXPECT_EQ(rig.files.faults, std::vector<std::string>{});
  }
}

TEST(CopyLibraries, EveryCopyCarriesItsSourceTimeToTheNanosecond) {
  ThreeFiles fixture;
  CopyRig& rig = fixture.rig;

  EXPECT_EQ(rig.run(), 1);

  expect_library(rig,
                 {{"DLIB1.VSL", fixture.sources[0]},
                  {"DLIB2.VSL", fixture.sources[1]},
                  {"dlib3.vsl", fixture.sources[2]}},
                 {{"DLIB1.VSL", fixture.source_time(0)},
                  {"DLIB2.VSL", fixture.source_time(1)},
                  {"dlib3.vsl", fixture.source_time(2)}});
  EXPECT_EQ(rig.display.copying_screens(), 3);
  EXPECT_EQ(rig.files.faults, std::vector<std::string>{});
}

// Fails each host call of a whole copy in turn: whatever fails, every library file is either
// the one it was or its source whole, no temporary file is left, and the files behind the first
// that was not installed are untouched.
TEST(CopyLibraries, NoFailureLeavesAHalfWrittenFile) {
  long clean_calls = 0;
  {
    ThreeFiles fixture;
    ASSERT_EQ(fixture.rig.run(), 1);
    clean_calls = fixture.rig.files.calls();
  }
  ASSERT_GT(clean_calls, 0);
  for (long n = 1; n <= clean_calls + 1; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    ThreeFiles fixture;
    CopyRig& rig = fixture.rig;
    rig.files.fail_call(n);

    const std::int16_t result = rig.run();

    std::vector<std::string> expected_names = {"DLIB2.VSL", "dlib3.vsl"};
    if (file_exists(rig.library + "/DLIB1.VSL"))
      expected_names.insert(expected_names.begin(), "DLIB1.VSL");
    EXPECT_EQ(directory_names(rig.library), expected_names) << "no temporary file is left";
    const std::string names[3] = {"DLIB1.VSL", "DLIB2.VSL", "dlib3.vsl"};
    const std::string old_bytes[3] = {"", fixture.old_second, fixture.old_third};
    bool installed_so_far = true;
    for (int i = 0; i < 3; ++i) {
      const std::string path = rig.library + "/" + names[i];
      const bool exists = file_exists(path);
      const bool installed = exists && read_file(path) == fixture.sources[i];
      if (!installed) {
        if (i == 0) {
          EXPECT_FALSE(exists) << "no copy of the first file but a whole one";
        } else {
          EXPECT_EQ(read_file(path), old_bytes[i]) << names[i];
          EXPECT_EQ(tree::modified_time(path), rig.times[path]) << names[i];
        }
      } else {
        EXPECT_TRUE(installed_so_far) << names[i] << " was copied after a failed file";
      }
      installed_so_far = installed_so_far && installed;
    }
    if (result == 1) {
      EXPECT_EQ(rig.display.keys.size(), 1u);
      if (!rig.files.failed()) {
        EXPECT_TRUE(installed_so_far);
      }
    } else {
      EXPECT_TRUE(rig.display.keys.empty()) << "a failure is reported on a screen";
      EXPECT_TRUE(rig.display.trimmed_row(0) == ErrorTitle ||
                  rig.display.trimmed_row(0) == NotLibraryTitle);
    }
  }
}

}  // namespace
