/*
 * Checks how the libraries named in a symbol index are collected into a catalogue, sorted by title
 * number, and used to decide which directories receive a copy of the index. The fixture builds the
 * index as 16-bit words, load copies it into the ProgramState, and expected_index gives the same
 * bytes to compare with the files written. A test links symbols and sets titles, then calls load,
 * collect_catalogue and distribute_index in that order. Failing file calls come from
 * FailingDirectoryWrites, while WaitRecordingDisplay supplies the keys and keeps the screens that
 * waited for one.
 */
#include "index/catalogue.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "expected_screens.h"
#include "little_endian.h"
#include "test_support.h"

namespace {

// The real files, except that creating a file in one host directory fails the given number of
// times.
struct FailingDirectoryWrites : FailingFiles {
  // Host path without a slash at its end, because open appends one before comparing.
  std::string directory;
  int failures_left = 0;
  int creations_refused = 0;
  FileHandle open(const std::string& path, int flags, unsigned mode) override {
    // The added slash keeps a directory such as c/S1 from matching c/S10, and the search for a
    // further slash leaves out files in subdirectories. Opening without O_CREAT does not use up a
    // failure.
    if ((flags & O_CREAT) != 0 && failures_left > 0 && path.rfind(directory + "/", 0) == 0 &&
        path.find('/', directory.size() + 1) == std::string::npos) {
      --failures_left;
      ++creations_refused;
      // An empty handle reports the failure. The base class is not called, so no file appears on
      // disk.
      return FileHandle();
    }
    return FailingFiles::open(path, flags, mode);
  }
};

using expected::ErrorTitle;
using expected::IndexErrorTitle;
using expected::SearchingTitle;
constexpr const char* WriteErrorRow = "       #9 Disk error or disk is write protected.";

// The row of the index error screen that changes with the library; the name goes in as it is,
// without padding.
std::string index_error_row(const std::string& file_name) {
  return "       named Index.vsl, and a library called " + file_name + " is linked into";
}

// Four library directories on drive C: slots 0 to 3 are C:\S0 to C:\S3 unless a case empties
// one; an index image the test writes word by word.
struct Distribution : ::testing::Test {
  // Made afresh by every SetUp, so that a table case can start over.
  std::unique_ptr<TempDir> root;
  // The drives are built on these files, and the state on the display and the drives. Members are
  // destroyed in reverse order of declaration, so each goes before what it was built on.
  std::unique_ptr<FailingDirectoryWrites> failing_files;
  std::unique_ptr<WaitRecordingDisplay> recording_display;
  std::unique_ptr<DosDrives> drives;
  std::unique_ptr<ProgramState> state;
  std::vector<std::uint16_t> words;  // the index image as the test built it

  // Table tests call this again for each case, so it must replace everything a case can change,
  // including the title bytes and the words.
  void SetUp() override {
    // The state and then the drives are released before the files and the display they were built
    // on are replaced.
    state.reset();
    drives.reset();
    root = std::make_unique<TempDir>();
    failing_files = std::make_unique<FailingDirectoryWrites>();
    recording_display = std::make_unique<WaitRecordingDisplay>();
    title_bytes.clear();
    for (int slot = 0; slot < 4; ++slot) make_directory(host_slot(slot));
    make_directory(*root / "a");
    DriveMap map;
    map.directories[0].push_back(*root / "a");
    map.directories[2].push_back(*root / "c");
    drives = std::make_unique<DosDrives>(*failing_files, map, *root / "a");
    state = std::make_unique<ProgramState>(*recording_display, *drives);
    allocate_test_buffers(*state);
    for (std::size_t slot = 0; slot < 4; ++slot)
      set_slot(*state, slot, "C:\\S" + std::to_string(slot));
    // Words 0 to 999 are the header and words 1000 to 1199 the symbol entries, which start at 0
    // and so name no library.
    words.assign(1200, 0);
    // The values differ from word to word, so a lost or shifted header word shows up when a
    // written index is compared. Many are above 511 and would look like entries if the header were
    // searched: word 999 is 6994, which would be library 13.
    for (std::size_t k = 0; k < 1000; ++k) words[k] = static_cast<std::uint16_t>(k * 7 + 1);
  }

  std::string host_slot(int slot) { return *root / ("c/S" + std::to_string(slot)); }
  FailingDirectoryWrites& files() { return *failing_files; }
  WaitRecordingDisplay& display() { return *recording_display; }
  void put_library_file(int slot, const std::string& name) {
    write_file(host_slot(slot) + "/" + name, "library " + name);
  }
  // Links one symbol of the library at the symbol number, so that the image names it.
  void link(std::size_t symbol, std::uint16_t id, std::uint16_t position) {
    // The id takes the upper seven bits and the position the lower nine, so an id may be at most
    // 127 and a position at most 511. Library 120 at position 511 gives 61951.
    words[symbol] = static_cast<std::uint16_t>(id * 512 + position);
  }
  // Entries behind the given ones are left as they were.
  void set_catalogue(std::vector<std::uint16_t> ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) state->buffers.LibraryCatalogue[i] = ids[i];
  }
  // Puts the test's image into the program: its words, the title bytes, the counters.
  void load() {
    // This is a copy: words or titles changed after load do not reach the program, yet
    // expected_index would already include them.
    const std::string bytes = expected_index();
    std::copy(bytes.begin(), bytes.end(), state->buffers.SymbolIndex.get());
    state->index.IndexWordCount = static_cast<std::uint16_t>(words.size());
    // Symbol numbers are word positions, so 1200 words make 1199 the highest.
    state->index.HighestSymbolNumber = static_cast<std::uint16_t>(words.size() - 1);
  }
  // The bytes every written INDEX.VSL must hold: the test's words with the title bytes.
  std::string expected_index() {
    std::string bytes;
    for (const std::uint16_t word : words) bytes += little_endian(word, 2);
    // The title number of a library is the byte at 150 plus its id, inside the header; library 3
    // has byte 153. These bytes are set after the words so that they replace the pattern. A
    // library without an entry in title_bytes keeps the pattern's byte, which is 2 for library 3,
    // and is not untitled.
    for (const auto& [id, title] : title_bytes) bytes[150 + id] = static_cast<char>(title);
    return bytes;
  }
  std::string index_in(int slot) { return read_file(host_slot(slot) + "/INDEX.VSL"); }
  bool index_exists(int slot) { return file_exists(host_slot(slot) + "/INDEX.VSL"); }
  // The slots that hold the written index, and no other, hold an INDEX.VSL.
  void expect_index_only_in(const std::vector<int>& receiving) {
    for (int slot = 0; slot < 4; ++slot) {
      SCOPED_TRACE(slot);
      // Slots outside the list are checked too, so an index written to one directory too many also
      // fails.
      const bool receives = std::find(receiving.begin(), receiving.end(), slot) != receiving.end();
      EXPECT_EQ(index_exists(slot), receives);
      if (receives) {
        EXPECT_EQ(index_in(slot), expected_index());
      }
    }
  }

  std::map<std::uint16_t, Byte> title_bytes;
};

// ---- collect_catalogue and sort_catalogue ----

TEST_F(Distribution, CollectListsEachLibraryOnceByItsLowestSymbolNumber) {
  // Going up the symbol numbers gives 9, 3, 120 and 1: the second links to 9 and 3 add nothing.
  // Position 511 fills all nine lower bits and must not change the id 120.
  link(1000, 9, 0);
  link(1001, 3, 4);
  link(1002, 9, 1);
  link(1050, 120, 511);
  link(1100, 3, 0);
  link(1101, 1, 0);
  words[1003] = 300;  // below 512: library 0, adds nothing
  load();
  collect_catalogue(*state);
  const std::uint16_t expected[] = {9, 3, 120, 1};
  for (std::size_t i = 0; i < CatalogueEntries; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(state->buffers.LibraryCatalogue[i], i < 4 ? expected[i] : 0);
  }
}

TEST_F(Distribution, CollectStopsAtTheLoadedWordCountAndIgnoresTheHeader) {
  words[10] = 5 * 512;  // a header word that looks like an entry
  link(1000, 4, 0);
  link(1199, 6, 0);
  load();
  // Library 6 is still in the buffer but must not be collected. The highest symbol number stays at
  // 1199, so the limit has to come from the word count.
  state->index.IndexWordCount = 1199;  // word 1199 lies beyond the loaded file
  collect_catalogue(*state);
  EXPECT_EQ(state->buffers.LibraryCatalogue[0], 4);
  EXPECT_EQ(state->buffers.LibraryCatalogue[1], 0);
}

TEST_F(Distribution, CollectKeepsWhatTheCatalogueAlreadyHolds) {
  // Library 6 stays first and is not added again for symbol 1001, and library 2 goes into the
  // first free entry behind it.
  set_catalogue({6});
  link(1000, 2, 0);
  link(1001, 6, 0);
  load();
  collect_catalogue(*state);
  EXPECT_EQ(state->buffers.LibraryCatalogue[0], 6);
  EXPECT_EQ(state->buffers.LibraryCatalogue[1], 2);
  EXPECT_EQ(state->buffers.LibraryCatalogue[2], 0);
}

TEST_F(Distribution, SortOrdersByTitleNumberStablyWithUntitledFirst) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint16_t, Byte>> libraries;  // id and title number, in order
    std::vector<std::uint16_t> expected;
  };
  // With titles 25, 3, 25, 3 for libraries 12 to 15, the two with title 3 come first as 13, 15,
  // then 12, 14. Title bytes must be compared unsigned: read as signed, 200 and 128 would be
  // negative and would come before 51.
  const Case cases[] = {
      {"already sorted", {{1, 1}, {2, 22}, {3, 23}}, {1, 2, 3}},
      {"reversed", {{5, 30}, {6, 22}, {7, 5}}, {7, 6, 5}},
      {"untitled first, keeping their order", {{8, 22}, {9, 0}, {10, 21}, {11, 0}}, {9, 11, 10, 8}},
      {"equal titles keep their order", {{12, 25}, {13, 3}, {14, 25}, {15, 3}}, {13, 15, 12, 14}},
      {"title bytes above 127 count as large", {{16, 200}, {17, 51}, {18, 128}}, {17, 18, 16}},
      {"one entry", {{19, 40}}, {19}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state empties the catalogue; otherwise entries of a longer case would remain behind
    // those of a shorter one.
    SetUp();
    title_bytes.clear();
    std::vector<std::uint16_t> ids;
    for (const auto& [id, title] : c.libraries) {
      ids.push_back(id);
      title_bytes[id] = title;
    }
    // The sort reads the title numbers from the loaded image, so the image must be in place first.
    load();
    set_catalogue(ids);
    sort_catalogue(*state);
    for (std::size_t i = 0; i < CatalogueEntries; ++i)
      EXPECT_EQ(state->buffers.LibraryCatalogue[i], i < c.expected.size() ? c.expected[i] : 0)
          << "entry " << i;
  }
}

// ---- distribute_index ----

TEST_F(Distribution, EmptyCatalogueWritesNothingAndCompletes) {
  load();
  EXPECT_EQ(distribute_index(*state, 1), Outcome::Completed);
  for (int slot = 0; slot < 4; ++slot) EXPECT_FALSE(index_exists(slot)) << "slot " << slot;
  // Pictures are taken when the program waits for a key, so none means that the searching screen
  // was shown without a pause.
  EXPECT_TRUE(display().pictures.empty());
  EXPECT_EQ(display().trimmed_row(0), SearchingTitle);
  EXPECT_EQ(display().trimmed_row(2),
            "       LIBGRAFT is searching for libraries to update the symbol index.");
}

TEST_F(Distribution, WritesIntoEachDirectoryThatHoldsALibraryNotYetPlaced) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> files;  // slot and library file
    std::uint16_t index_slot;
    std::vector<int> receiving;  // slots that must hold the index afterwards
  };
  // The index's own directory is searched first, then the others from slot 0 up, and a directory
  // gets the index only if it holds a library not placed so far. In the third case slot 1 has
  // none, slot 0 places library 3, slot 2 has nothing new, and slot 3 places library 5.
  const Case cases[] = {
      {"all in the index's own directory, another directory holding one too",
       {{1, "DLIB3.VSL"}, {1, "DLIB5.VSL"}, {2, "DLIB3.VSL"}},
       1,
       {1}},
      {"none in the index's own directory", {{0, "DLIB3.VSL"}, {2, "DLIB5.VSL"}}, 1, {0, 2}},
      {"a library in two directories is placed in the first searched",
       {{0, "DLIB3.VSL"}, {2, "DLIB3.VSL"}, {3, "DLIB5.VSL"}},
       1,
       {0, 3}},
      {"the index's own directory first, then the others in slot order",
       {{0, "DLIB5.VSL"}, {2, "DLIB3.VSL"}},
       2,
       {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const auto& [slot, name] : c.files) put_library_file(slot, name);
    link(1000, 3, 0);
    link(1001, 5, 0);
    title_bytes[3] = 22;
    title_bytes[5] = 23;
    load();
    collect_catalogue(*state);
    EXPECT_EQ(distribute_index(*state, c.index_slot), Outcome::Completed);
    expect_index_only_in(c.receiving);
    EXPECT_TRUE(display().pictures.empty());  // no error screen, no key
  }
}

TEST_F(Distribution, EmptySlotsAreSkippedWithoutAnyOpen) {
  set_slot(*state, 0, "");
  set_slot(*state, 3, "");
  put_library_file(2, "DLIB3.VSL");
  link(1000, 3, 0);
  load();
  collect_catalogue(*state);
  EXPECT_EQ(distribute_index(*state, 1), Outcome::Completed);
  EXPECT_FALSE(index_exists(1));
  EXPECT_EQ(index_in(2), expected_index());
  // The search alone, on the same catalogue: slot 2 is taken, and the search stops behind it.
  collect_catalogue(*state);
  std::uint16_t search_slot = 0;
  Outcome reply = Outcome::Aborted;
  EXPECT_EQ(find_next_library_dir(*state, 1, search_slot, reply),
            (FoundSlot{SlotSearch::Found, 2}));
  // The slot number goes in as the place to start and comes back as the place to go on from, one
  // behind the slot found.
  EXPECT_EQ(search_slot, 3);
}

TEST_F(Distribution, LibraryFoundNowhereEndsOnScreenTenNamingTheFirstInTitleOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint16_t, Byte>> libraries;  // id and title number
    std::vector<std::pair<int, std::string>> files;
    std::string named;
    std::vector<int> receiving;
  };
  // The file name is built from the id without leading zeros, so DLIB007.VSL does not count as
  // library 7. In the second case library 3 is placed and 41 and 40 stay missing; 41 is named
  // because its title 22 comes before 30.
  const Case cases[] = {
      {"delivered as DLIB007.VSL, looked for as DLIB7.VSL",
       {{7, 22}},
       {{1, "DLIB007.VSL"}},
       "DLIB7.VSL",
       {}},
      {"two missing: title 22 is named before title 30",
       {{40, 30}, {41, 22}, {3, 25}},
       {{1, "DLIB3.VSL"}},
       "DLIB41.VSL",
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    title_bytes.clear();
    std::size_t symbol = 1000;
    for (const auto& [id, title] : c.libraries) {
      // Each library gets the next symbol number from 1000 up, so the catalogue is collected in
      // the order of the table.
      link(symbol++, id, 0);
      title_bytes[id] = title;
    }
    for (const auto& [slot, name] : c.files) put_library_file(slot, name);
    load();
    collect_catalogue(*state);
    display().press('x');
    // The second key must be left over, which shows that the screen took one key and nothing was
    // asked after it.
    display().press('y');
    EXPECT_EQ(distribute_index(*state, 1), Outcome::Aborted);
    ASSERT_EQ(display().pictures.size(), 1u);
    EXPECT_EQ(display().pictures[0][0], IndexErrorTitle);
    EXPECT_EQ(display().pictures[0][8], index_error_row(c.named));
    EXPECT_EQ(display().keys.size(), 1u);  // one key taken, no abort question
    // A copy written before the missing library was noticed stays on disk, although the outcome is
    // Aborted.
    expect_index_only_in(c.receiving);
  }
}

TEST_F(Distribution, FailedWriteIntoADirectoryReachedLaterCountsItsLibrariesMissing) {
  put_library_file(1, "DLIB3.VSL");
  put_library_file(2, "DLIB5.VSL");
  put_library_file(2, "DLIB6.VSL");
  link(1000, 3, 0);
  link(1001, 6, 0);
  link(1002, 5, 0);
  title_bytes[3] = 22;
  title_bytes[5] = 24;
  title_bytes[6] = 23;
  load();
  collect_catalogue(*state);
  // Slot 1 places library 3. Slot 2 holds both remaining libraries, so its one refused write
  // leaves 5 and 6 unplaced, and no other directory has them.
  files().directory = host_slot(2);
  files().failures_left = 1;
  display().press(' ');  // error #9
  display().press(' ');  // screen 10
  EXPECT_EQ(distribute_index(*state, 1), Outcome::Aborted);
  ASSERT_EQ(display().pictures.size(), 2u);
  EXPECT_EQ(display().pictures[0][0], ErrorTitle);
  EXPECT_EQ(display().pictures[0][12], WriteErrorRow);
  EXPECT_EQ(display().pictures[1][0], IndexErrorTitle);
  EXPECT_EQ(display().pictures[1][8], index_error_row("DLIB6.VSL"));  // title 23 before 24
  EXPECT_EQ(index_in(1), expected_index());
  // Just one failure was set, so a second attempt would have succeeded and left an index here. A
  // directory other than the index's own is thus tried once.
  EXPECT_FALSE(index_exists(2));
  EXPECT_EQ(files().creations_refused, 1);
}

TEST_F(Distribution, FailedWriteIsMadeGoodByALaterDirectoryHoldingTheSameLibraries) {
  put_library_file(1, "DLIB3.VSL");
  put_library_file(2, "DLIB5.VSL");
  put_library_file(3, "DLIB5.VSL");
  link(1000, 3, 0);
  link(1001, 5, 0);
  load();
  collect_catalogue(*state);
  files().directory = host_slot(2);
  files().failures_left = 1;
  display().press(' ');
  // The refused write leaves library 5 unplaced, so the search goes on and finds it again in slot
  // 3. The error costs one screen and one key, and the outcome is still Completed.
  EXPECT_EQ(distribute_index(*state, 1), Outcome::Completed);
  ASSERT_EQ(display().pictures.size(), 1u);
  EXPECT_EQ(display().pictures[0][12], WriteErrorRow);
  EXPECT_EQ(index_in(1), expected_index());
  EXPECT_FALSE(index_exists(2));
  EXPECT_EQ(index_in(3), expected_index());
}

TEST_F(Distribution, WriteIntoTheIndexDirectoryIsTriedThreeTimesInAll) {
  struct Case {
    const char* name;
    int failures;
    Outcome outcome;
    int error_screens;
    bool written;
  };
  // A first attempt and two more are made, each failure showing its own error screen. With two
  // failures the third attempt succeeds; with three or more the distribution ends at once and slot
  // 2 is not written.
  const Case cases[] = {
      {"succeeds at once", 0, Outcome::Completed, 0, true},
      {"fails once, then succeeds", 1, Outcome::Completed, 1, true},
      {"fails twice, then succeeds", 2, Outcome::Completed, 2, true},
      {"fails three times: aborted without screen 10", 3, Outcome::Aborted, 3, false},
      {"would fail forever: still three attempts", 1000, Outcome::Aborted, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    put_library_file(1, "DLIB3.VSL");
    put_library_file(2, "DLIB5.VSL");
    link(1000, 3, 0);
    link(1001, 5, 0);
    title_bytes[3] = 21;
    title_bytes[5] = 22;
    load();
    collect_catalogue(*state);
    files().directory = host_slot(1);
    files().failures_left = c.failures;
    // More keys than the three that can be needed, so surplus attempts would show up in the counts
    // below.
    for (int k = 0; k < 5; ++k) display().press(' ');
    EXPECT_EQ(distribute_index(*state, 1), c.outcome);
    EXPECT_EQ(static_cast<int>(display().pictures.size()), c.error_screens);
    for (const std::vector<std::string>& wait : display().pictures) {
      EXPECT_EQ(wait[0], ErrorTitle);
      EXPECT_EQ(wait[12], WriteErrorRow);
    }
    // Of 1000 failures just 3 are used up, which counts the attempts themselves and not merely the
    // screens.
    EXPECT_EQ(files().creations_refused, std::min(c.failures, 3));
    EXPECT_EQ(index_exists(1), c.written);
    if (c.written) {
      EXPECT_EQ(index_in(1), expected_index());
    }
    // The other directory is written only when the distribution went on.
    EXPECT_EQ(index_exists(2), c.outcome == Outcome::Completed);
  }
}

TEST_F(Distribution, EveryFailingFileCallLeavesEachIndexWholeOrAsItWas) {
  // Each run fails one more file call; an index on disk is never partly written, and the run
  // completes only when both directories got the whole index.
  const std::string old_index = "old index";
  // The loop has no end condition of its own; it stops below, after the first run that makes fewer
  // than n file calls.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    SetUp();
    put_library_file(1, "DLIB3.VSL");
    put_library_file(2, "DLIB5.VSL");
    // Both directories start with an old index, so a write that removed or cut it short before
    // failing would be noticed.
    write_file(host_slot(1) + "/INDEX.VSL", old_index);
    write_file(host_slot(2) + "/INDEX.VSL", old_index);
    link(1000, 3, 0);
    link(1001, 5, 0);
    load();
    collect_catalogue(*state);
    for (int k = 0; k < 8; ++k) display().press(' ');
    // Set after the preparation, right before the distribution whose file calls are to fail.
    files().fail_call(n);
    const Outcome outcome = distribute_index(*state, 1);
    for (int slot = 1; slot <= 2; ++slot) {
      const std::string index = index_in(slot);
      EXPECT_TRUE(index == old_index || index == expected_index()) << "slot " << slot;
    }
    // Only the index and the library files may remain; any other file left behind by a broken-off
    // write fails here.
    for (int slot = 1; slot <= 2; ++slot)
      for (const std::string& name : directory_names(host_slot(slot)))
        EXPECT_TRUE(name == "INDEX.VSL" || name.rfind("DLIB", 0) == 0) << name;
    // One failed call need not abort the run, since the write into the index's own directory is
    // tried again. An aborted run may have left either index in each directory, so nothing more is
    // asked of it.
    if (outcome == Outcome::Completed) {
      EXPECT_EQ(index_in(1), expected_index());
      EXPECT_EQ(index_in(2), expected_index());
    }
    // No call failed, so the run was over before its nth call and each earlier call has had its
    // turn to fail.
    if (!files().failed()) break;
    // Ends the test if the number of file calls keeps growing with n.
    ASSERT_LT(n, 500);
  }
}

}  // namespace
