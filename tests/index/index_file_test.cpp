// The index file: finding, loading, the header stamp, the titles and the atomic write.

#include "index/index_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "expected_screens.h"
#include "test_support.h"

namespace {

// Bytes that differ from their neighbours and are never all zero.
std::string pattern_bytes(std::size_t size, unsigned seed) {
  // The remainder is 0 to 254 and the added 1 makes each byte 1 to 255, so a NUL found in the
  // image later cannot have come from the file. With seed 11 the first bytes are 12, 19 and 26;
  // different seeds let a test tell which of two files was read.
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + seed + i / 251) % 255 + 1);
  return bytes;
}

// Copies raw bytes, NULs included, so a string taken before a change can be compared with the
// image after it. The caller must keep offset + size within the image, as nothing here checks it.
std::string image_bytes(const ProgramState& state, std::size_t offset, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(state.buffers.SymbolIndex.get()) + offset, size);
}

// What find_index gives for a file in the slot, and for a file in no slot.
FoundSlot found_in(std::uint16_t slot) {
  return {SlotSearch::Found, slot};
}
// Slot 0 is also a real slot that a search can return, so the two results differ in the search
// field and not in the slot number.
FoundSlot not_found() {
  return {SlotSearch::NotFound, 0};
}

const char ERROR_9_ROW[] = "       #9 Disk error or disk is write protected.";

// A fixed disk C: with the library directories LIB and OTHER, slot 1 naming LIB.
struct IndexFileTest : ::testing::Test {
  // Declared first because the two paths below are built from it, and destroyed last, after the
  // program that works inside the directory.
  TempDir temp;
  std::string lib = temp / "c/LIB";
  std::string other = temp / "c/OTHER";
  std::unique_ptr<TestProgram> program;

  void SetUp() override {
    make_directory(lib);
    make_directory(other);
    // Only drive C: is mapped here. The buffers are allocated before a test reaches into the index
    // image.
    program = std::make_unique<TestProgram>(drive_map({{'C', temp / "c"}}), temp / "c");
    program->allocate();
    set_slot(state(), 1, "C:\\LIB");
  }
  ProgramState& state() { return *program->state; }
  // The accessors go through the program pointer at each call, so tests that replace the program
  // in a loop get the display and files of the new one.
  FailingFiles& files() { return program->files; }
  MemoryDisplay& display() { return program->display; }
};

TEST_F(IndexFileTest, LoadsByFileSize) {
  struct Case {
    const char* name;
    std::size_t size;
    IndexLoad result;
    std::uint16_t word_count;
    std::uint16_t highest;
  };
  // The word count is the file size halved and rounded down, and the highest symbol is one less:
  // 2001 bytes give 1000 words and highest 999. The highest stays 0 for no words. The last case
  // fails although the image is full and both numbers are set, so callers must go by the result
  // and not by the counts.
  const Case cases[] = {
      {"empty file holds no word", 0, IndexLoad::Failed, 0, 0},
      {"one byte holds no whole word", 1, IndexLoad::Failed, 0, 0},
      {"odd byte after 1000 words is dropped", 2001, IndexLoad::Loaded, 1000, 999},
      {"31999 words", 63998, IndexLoad::Loaded, 31999, 31998},
      {"32000 words, as the program writes it", 64000, IndexLoad::Loaded, 32000, 31999},
      {"longer than the image", 64002, IndexLoad::Failed, 32000, 31999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = pattern_bytes(c.size, 11);
    write_file(lib + "/INDEX.VSL", bytes);
    // Fills the image with a byte other than zero, so that a load which leaves old contents beyond
    // the file's words is noticed.
    std::memset(state().buffers.SymbolIndex.get(), 0xAA, SymbolIndexBytes);
    display().keys.clear();

    EXPECT_EQ(load_index(state(), 1), c.result);
    EXPECT_EQ(state().index.IndexWordCount, c.word_count);
    EXPECT_EQ(state().index.HighestSymbolNumber, c.highest);
    // Rounds down to whole words and caps at the image: 2001 gives 2000, 1 gives 0 and 64002 gives
    // 64000.
    const std::size_t loaded = std::min<std::size_t>(c.size / 2 * 2, SymbolIndexBytes);
    EXPECT_EQ(image_bytes(state(), 0, loaded), bytes.substr(0, loaded));
    EXPECT_EQ(image_bytes(state(), loaded, SymbolIndexBytes - loaded),
              std::string(SymbolIndexBytes - loaded, '\0'));
    EXPECT_EQ(display().key_waits, 0);
  }
}

TEST_F(IndexFileTest, LoadWithoutFileClearsImageAndShowsNothing) {
  std::memset(state().buffers.SymbolIndex.get(), 0xAA, SymbolIndexBytes);
  // The image is cleared even when there is no file to read, so entries of an earlier index cannot
  // remain. The empty row 0 below means the loading screen is not drawn in that case.
  EXPECT_EQ(load_index(state(), 1), IndexLoad::Failed);
  EXPECT_EQ(image_bytes(state(), 0, SymbolIndexBytes), std::string(SymbolIndexBytes, '\0'));
  EXPECT_EQ(display().trimmed_row(0), "");
  EXPECT_EQ(load_index(state(), 0), IndexLoad::Failed);  // an empty slot
}

TEST_F(IndexFileTest, LoadFailingReadIsRefused) {
  write_file(lib + "/INDEX.VSL", pattern_bytes(4000, 3));
  // Only reads are made to fail; the file itself is present and has a valid size, so the refusal
  // comes from the read error.
  files().fail_every(FileCall::Read);
  EXPECT_EQ(load_index(state(), 1), IndexLoad::Failed);
}

TEST_F(IndexFileTest, LoadingScreenIsScreenFive) {
  write_file(lib + "/INDEX.VSL", pattern_bytes(2400, 5));
  ASSERT_EQ(load_index(state(), 1), IndexLoad::Loaded);
  const char* rows[] = {
      "                                LOADING FILES                           0006",
      "",
      "       LIBGRAFT is loading several files that are needed for the link",
      "",
      "       process.  Please wait.",
  };
  // Covers the text rows only; the picture below them depends on the drive and has its own test.
  for (int r = 0; r < 5; ++r) EXPECT_EQ(display().trimmed_row(r), rows[r]) << "row " << r;
}

// Counts the full blocks written: the indicator switched on.
struct IndicatorDisplay : MemoryDisplay {
  // Column first, then row, in the order of the writes, so a second switching on would add further
  // entries.
  std::vector<std::pair<int, int>> busy_cells;
  // The cursor is read before the base class handles the write, so the position kept is that of
  // the cell being written.
  void write_cell(Byte character, Byte attribute) override {
    if (character == 0xDB) busy_cells.emplace_back(screen.cursor_column, screen.cursor_row);
    MemoryDisplay::write_cell(character, attribute);
  }
};

// Row text of 23 blanks and then the given cells.
std::string picture_row(std::initializer_list<std::pair<int, int>> runs) {
  // Glyphs are code page 437 values; those above 127 are narrowed to char so that they compare
  // equal to the display's row text. A frame row of 1 + 30 + 1 cells gives a string of 55
  // characters.
  std::string row(23, ' ');
  for (const auto& [glyph, count] : runs)
    row.append(static_cast<std::size_t>(count), static_cast<char>(glyph));
  return row;
}

TEST_F(IndexFileTest, LoadingShowsThePictureOfTheDriveHoldingTheIndex) {
  // Each picture row is 32 cells wide and ends in a frame glyph, so trimming blanks takes nothing
  // from it. The 0xB0 cell in the second row is the indicator when off: 23 + 1 + 11 + 1 + 7 + 1 +
  // 7 puts it at column 51 of screen row 11.
  const std::vector<std::string> floppy = {
      picture_row({{0xDA, 1}, {0xC4, 30}, {0xBF, 1}}),
      picture_row({{0xB3, 1},
                   {' ', 11},
                   {0xD5, 1},
                   {0xCD, 7},
                   {0xB8, 1},
                   {' ', 7},
                   {0xB0, 1},
                   {' ', 2},
                   {0xB3, 1}}),
      picture_row({{0xC3, 1}, {0xC4, 11}, {0xD9, 1}, {' ', 7}, {0xC0, 1}, {0xC4, 10}, {0xB4, 1}}),
      picture_row({{0xC3, 1}, {0xC4, 11}, {0xBF, 1}, {' ', 7}, {0xDA, 1}, {0xC4, 10}, {0xB4, 1}}),
      picture_row({{0xB3, 1}, {' ', 11}, {0xD4, 1}, {0xCD, 7}, {0xBE, 1}, {' ', 10}, {0xB3, 1}}),
      picture_row({{0xC0, 1}, {0xC4, 30}, {0xD9, 1}}),
  };
  // The indicator here is two cells wide: 23 blanks, the frame glyph and four 0xCD cells put it at
  // columns 28 and 29, and the fifth picture row is screen row 14.
  const std::vector<std::string> fixed_disk = {
      picture_row({{0xDA, 1}, {0xC4, 30}, {0xBF, 1}}),
      picture_row({{0xB3, 1}, {' ', 30}, {0xB3, 1}}),
      picture_row({{0xB3, 1}, {' ', 30}, {0xB3, 1}}),
      picture_row({{0xC6, 1}, {0xCD, 30}, {0xB5, 1}}),
      picture_row({{0xC6, 1}, {0xCD, 4}, {0xB0, 2}, {0xCD, 24}, {0xB5, 1}}),
      picture_row({{0xC0, 1}, {0xC4, 30}, {0xD9, 1}}),
  };
  struct Case {
    const char* name;
    const char* directory;
    std::string host_directory;
    const std::vector<std::string>& picture;
    std::vector<std::pair<int, int>> busy;
  };
  const Case cases[] = {
      {"index on the diskette", "A:", temp / "a", floppy, {{51, 11}}},
      {"index on the fixed disk", "C:\\LIB", lib, fixed_disk, {{28, 14}, {29, 14}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(c.host_directory + "/INDEX.VSL", pattern_bytes(2400, 5));
    // The fixture's program has a plain display and no drive A:, so a state is put together by
    // hand. It refers to the display and drives, which are therefore declared before it and
    // outlive it.
    FailingFiles files;
    DosDrives drives(files, drive_map({{'A', temp / "a"}, {'C', temp / "c"}}), temp / "c");
    IndicatorDisplay display;
    ProgramState watched(display, drives);
    allocate_test_buffers(watched);
    set_slot(watched, 2, c.directory);

    ASSERT_EQ(load_index(watched, 2), IndexLoad::Loaded);
    EXPECT_EQ(display.trimmed_row(0), expected::LoadingTitle);
    // The picture compared is the one left after the load, with 0xB0 in the indicator cells.
    // Together with the recorded full blocks this proves both the switching on and the switching
    // off.
    for (int r = 0; r < 6; ++r)
      EXPECT_EQ(display.trimmed_row(10 + r), c.picture[static_cast<std::size_t>(r)])
          << "row " << 10 + r;
    // Switched on for the read, and off again after it.
    EXPECT_EQ(display.busy_cells, c.busy);
  }
}

TEST_F(IndexFileTest, FindIndexTakesFirstSlotHoldingTheFile) {
  set_slot(state(), 2, "C:\\OTHER");
  // The two files differ in their seed, so the contents loaded further down prove which directory
  // they came from.
  write_file(lib + "/INDEX.VSL", pattern_bytes(2000, 1));
  write_file(other + "/INDEX.VSL", pattern_bytes(2000, 2));
  EXPECT_EQ(find_index(state(), cp437("INDEX.VSL")), found_in(1));
  EXPECT_EQ(find_index(state(), cp437("index.vsl")), found_in(1));  // DOS names ignore case

  // A slot naming a directory that does not exist is passed over like one without the file; the
  // search goes on to slot 2.
  set_slot(state(), 1, "C:\\MISSING");
  EXPECT_EQ(find_index(state(), cp437("INDEX.VSL")), found_in(2));
  ASSERT_EQ(load_index(state(), 2), IndexLoad::Loaded);
  EXPECT_EQ(image_bytes(state(), 0, 2000), pattern_bytes(2000, 2));

  set_slot(state(), 2, "");
  EXPECT_EQ(find_index(state(), cp437("INDEX.VSL")), not_found());
}

TEST_F(IndexFileTest, FindIndexNeverTouchesEmptySlots) {
  set_slot(state(), 1, "");
  // Counts file calls around the search: an equal count means that an empty slot costs no file
  // call at all, not merely that nothing was found.
  const long before = files().calls();
  EXPECT_EQ(find_index(state(), cp437("INDEX.VSL")), not_found());
  EXPECT_EQ(files().calls(), before);

  // Only slot 3 names a directory: exactly as many calls as a lookup in slot 3 alone makes.
  set_slot(state(), 3, "C:\\LIB");
  write_file(lib + "/INDEX.VSL", pattern_bytes(2000, 1));
  const long start = files().calls();
  EXPECT_EQ(find_index(state(), cp437("INDEX.VSL")), found_in(3));
  const long one_lookup = files().calls() - start;
  // Slot 3 still names LIB. An equal number of calls therefore also shows that the search stops at
  // its first hit and does not go on to slot 3.
  set_slot(state(), 0, "C:\\LIB");
  const long again = files().calls();
  EXPECT_EQ(find_index(state(), cp437("INDEX.VSL")), found_in(0));
  EXPECT_EQ(files().calls() - again, one_lookup);
}

TEST_F(IndexFileTest, UpdateCounterCases) {
  struct Case {
    const char* name;
    // The fifth byte only holds the terminator of the literals; the counter itself is four bytes
    // and has no NUL of its own in the image.
    const char counter[5];
    const char expected[5];
  };
  // The leading number is read after blanks, tabs and a sign, increased by one and written
  // right-aligned in four characters. So 12AB reads as 12 and gives 13 after two blanks, while
  // 9999 becomes 10000, of which the first four characters are kept. Text with no leading number
  // is left as it is, but four blanks or a NUL at the start count as 0 and give 1.
  const Case cases[] = {
      {"0001", "0001", "   2"},
      {"three blanks and 9", "   9", "  10"},
      {"9999 is cut to four characters", "9999", "1000"},
      {"four blanks", "    ", "   1"},
      {"four NUL bytes", {0, 0, 0, 0, 0}, "   1"},
      {"digits then letters", "12AB", "  13"},
      {"four letters stay", "ABCD", "ABCD"},
      {"a NUL ends the text early", {'7', 0, '9', '9', 0}, "   8"},
      {"tab before the digits", "\t 41", "  42"},
      {"negative number", "  -5", "  -4"},
      {"explicit plus", " +12", "  13"},
      {"sign without a digit stays", "-  1", "-  1"},
      {"blank then letter stays", "  X1", "  X1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Byte* image = state().buffers.SymbolIndex.get();
    // Guard bytes on both sides of the counter at 29 to 32 reveal a write that is a byte too long,
    // such as a terminating NUL at 33.
    image[28] = 0x5A;
    std::memcpy(image + 29, c.counter, 4);
    image[33] = 0x5B;
    bump_update_counter(state());
    EXPECT_EQ(image_bytes(state(), 29, 4), std::string(c.expected, 4));
    EXPECT_EQ(image[28], 0x5A);
    EXPECT_EQ(image[33], 0x5B);
  }
}

// The title table as the product defines it, row by row.
std::vector<std::string> expected_titles() {
  // Title numbers start at 1, so title n is element n - 1: 1 to 4 are the symbol pairs, 5 to 16
  // the symbol libraries, 17 to 19 the custom ones, then 20 and 21, and 22 to 51 the optional
  // ones. The two pairs appear twice because two numbers share each text.
  std::vector<std::string> titles = {"Symbol #1 & #2", "Symbol #1 & #2", "Symbol #3 & #4",
                                     "Symbol #3 & #4"};
  for (int n = 5; n <= 16; ++n) titles.push_back("Symbol Library #" + std::to_string(n));
  for (int n = 1; n <= 3; ++n) titles.push_back("Custom Library #" + std::to_string(n));
  titles.push_back("Sample Library");
  titles.push_back("Vellora Studio");
  for (int n = 1; n <= 30; ++n) titles.push_back("Optional Library #" + std::to_string(n));
  return titles;
}

TEST_F(IndexFileTest, StampHeaderWritesItsFieldsAndLeavesTheRest) {
  const std::string loaded = pattern_bytes(2000, 9);
  std::memcpy(state().buffers.SymbolIndex.get(), loaded.data(), loaded.size());
  // A readable counter replaces the pattern bytes, so that stamping has a number to increase: 41
  // becomes 42.
  std::memcpy(state().buffers.SymbolIndex.get() + 29, "  41", 4);
  stamp_header(state());

  EXPECT_EQ(image_bytes(state(), 0, 28), "VELLORA STUDIO       VERSION");
  EXPECT_EQ(image_bytes(state(), 29, 4), "  42");
  // Inclusive ranges that stamping must not touch. The title number bytes from 150 on are among
  // them, since they belong to the linked libraries, and 1320 is the first byte after 51 titles of
  // 20 characters from 300.
  for (const auto& [from, to] : {std::pair{28, 28}, {33, 49}, {150, 299}, {1320, 1999}}) {
    SCOPED_TRACE(from);
    const auto size = static_cast<std::size_t>(to - from + 1);
    EXPECT_EQ(image_bytes(state(), static_cast<std::size_t>(from), size),
              loaded.substr(static_cast<std::size_t>(from), size));
  }
  // The wording of the two 50-byte notices is not fixed here, only that each is printable ASCII
  // and not blank.
  for (std::size_t offset : {50u, 100u}) {
    SCOPED_TRACE(offset);
    const std::string notice = image_bytes(state(), offset, 50);
    for (char c : notice) EXPECT_TRUE(c >= ' ' && c <= '~') << static_cast<int>(c);
    EXPECT_NE(notice, std::string(50, ' '));
  }
  const std::vector<std::string> titles = expected_titles();
  ASSERT_EQ(titles.size(), 51u);
  for (std::size_t n = 0; n < titles.size(); ++n) {
    SCOPED_TRACE(titles[n]);
    std::string padded = titles[n];
    // Titles are padded with blanks to 20 characters and carry no terminator in the image.
    padded.resize(20, ' ');
    EXPECT_EQ(image_bytes(state(), 300 + 20 * n, 20), padded);
  }
}

TEST_F(IndexFileTest, LibraryTitles) {
  stamp_header(state());
  Byte* image = state().buffers.SymbolIndex.get();
  // Row 51 is made a row of blanks; it is past every title the tests below look up.
  std::memset(image + 300 + 20 * 50, ' ', 20);
  struct Case {
    const char* name;
    Byte number;
    const char* title;
  };
  // Number n selects the row at 300 + 20 x (n - 1), so 31 reads from byte 900. Trailing blanks are
  // dropped, which shortens number 22 by one character, but a row of nothing but blanks still
  // gives one. Bytes from 0x80 on count as negative and, like 0, give an empty title.
  const Case cases[] = {
      {"no title", 0, ""},
      {"first title", 1, "Symbol #1 & #2"},
      {"sample", 20, "Sample Library"},
      {"fills all 20 characters", 31, "Optional Library #10"},
      {"short optional title", 22, "Optional Library #1"},
      {"negative byte 0x80", 0x80, ""},
      {"negative byte 0xFF", 0xFF, ""},
      {"row of blanks keeps one blank", 51, " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The title number of a library lies at 150 plus its id, here byte 162 for library 12.
    image[150 + 12] = c.number;
    Byte title[21];
    // The buffer has room for 20 characters and a NUL. Filling it with x makes a missing
    // terminator visible, above all for the title that uses all 20.
    std::memset(title, 'x', sizeof title);
    library_title(state(), 12, title);
    EXPECT_STREQ(host_chars(title), c.title);
  }
}

TEST_F(IndexFileTest, WriteIndexWritesWordsUpToTheHighestSymbol) {
  const std::string original = pattern_bytes(2001, 4);
  write_file(lib + "/INDEX.VSL", original);
  ASSERT_EQ(load_index(state(), 1), IndexLoad::Loaded);

  // Unchanged: the odd byte is not written back.
  EXPECT_EQ(write_index(state(), 1), IndexWrite::Written);
  EXPECT_EQ(read_file(lib + "/INDEX.VSL"), original.substr(0, 2000));
  EXPECT_EQ(state().index.IndexWordCount, 1000);

  // Highest symbol 1500 means words 0 to 1500 are written: 1501 words or 3002 bytes, which is the
  // old 2000 bytes and 1002 more. Word 1500 is stored low byte first at 3000 and 3001.
  state().index.HighestSymbolNumber = 1500;
  set_index_word(state(), 1500, 0x1234);
  set_index_word(state(), 1501, 0x5678);  // beyond the highest word: not written
  EXPECT_EQ(write_index(state(), 1), IndexWrite::Written);
  std::string expected = original.substr(0, 2000) + std::string(1002, '\0');
  expected[3000] = 0x34;
  expected[3001] = 0x12;
  EXPECT_EQ(read_file(lib + "/INDEX.VSL"), expected);
  EXPECT_EQ(state().index.IndexWordCount, 1501);
  // The replacement is built beside the old file and renamed over it, so a leftover working file
  // would show up as a second name.
  EXPECT_EQ(directory_names(lib), std::vector<std::string>{"INDEX.VSL"});
}

// An index shorter than the header is stamped whole in memory but written back at its own length
// until a linked symbol lies beyond it; then the whole stamped header goes with it.
TEST_F(IndexFileTest, IndexShorterThanTheHeaderKeepsItsLengthUntilASymbolLiesBeyond) {
  const std::string original = pattern_bytes(1000, 12);
  write_file(lib + "/INDEX.VSL", original);
  ASSERT_EQ(load_index(state(), 1), IndexLoad::Loaded);
  std::memcpy(state().buffers.SymbolIndex.get() + 29, "   7", 4);
  stamp_header(state());
  // The last title ends at byte 1320 of the image although only 1000 bytes were loaded: stamping
  // does not look at the length of the file.
  EXPECT_EQ(image_bytes(state(), 1300, 20), "Optional Library #30");

  std::string stamped = original;
  stamped.replace(0, 28, "VELLORA STUDIO       VERSION");
  stamped.replace(29, 4, "   8");
  // The notices are taken from the image, as their wording is not what this test is about.
  stamped.replace(50, 100, image_bytes(state(), 50, 100));
  const std::vector<std::string> titles = expected_titles();
  std::string table;
  for (const std::string& title : titles) table += title + std::string(20 - title.size(), ' ');
  // The file ends at byte 1000, so 700 bytes of the table fit after byte 300: the first 35 titles.
  stamped.replace(300, 700, table.substr(0, 700));

  ASSERT_EQ(write_index(state(), 1), IndexWrite::Written);
  EXPECT_EQ(read_file(lib + "/INDEX.VSL"), stamped);

  // Raising the highest symbol to 1000 makes the file 1001 words or 2002 bytes long. The remaining
  // 320 bytes of the title table now lie inside it, and the bytes from 1320 up to word 1000 are
  // zero.
  state().index.HighestSymbolNumber = 1000;
  set_index_word(state(), 1000, 0x0C05);
  ASSERT_EQ(write_index(state(), 1), IndexWrite::Written);
  std::string whole = stamped + std::string(1002, '\0');
  whole.replace(1000, 320, table.substr(700));
  whole[2000] = 0x05;
  whole[2001] = 0x0C;
  EXPECT_EQ(read_file(lib + "/INDEX.VSL"), whole);
}

TEST_F(IndexFileTest, WrittenFullIndexLoadsAgain) {
  write_file(lib + "/INDEX.VSL", pattern_bytes(2000, 6));
  ASSERT_EQ(load_index(state(), 1), IndexLoad::Loaded);
  state().index.HighestSymbolNumber = 31999;
  // 0xFE01 is 127 x 512 + 1, an entry of the highest library id, placed in the last word of the
  // image. The 64000 bytes written are the longest file that load_index accepts.
  set_index_word(state(), 31999, 0xFE01);
  ASSERT_EQ(write_index(state(), 1), IndexWrite::Written);
  EXPECT_EQ(read_file(lib + "/INDEX.VSL").size(), 64000u);

  ASSERT_EQ(load_index(state(), 1), IndexLoad::Loaded);
  EXPECT_EQ(state().index.HighestSymbolNumber, 31999);
  EXPECT_EQ(index_word(state(), 31999), 0xFE01);
}

// Each way the write can fail shows error #9 and leaves the old file as it was.
TEST_F(IndexFileTest, FailedWriteShowsErrorNineAndKeepsOldFile) {
  struct Case {
    const char* name;
    FileCall kind;
    std::size_t short_bytes;
  };
  const Case cases[] = {
      {"create fails", FileCall::Open, 0},         {"short write", FileCall::Write, 1000},
      {"write takes nothing", FileCall::Write, 0}, {"flush fails", FileCall::Sync, 0},
      {"rename fails", FileCall::Rename, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new program for each case, so that the failure set up for one does not reach the load of
    // the next.
    program = std::make_unique<TestProgram>(drive_map({{'C', temp / "c"}}), temp / "c");
    program->allocate();
    set_slot(state(), 1, "C:\\LIB");
    const std::string original = pattern_bytes(3000, 8);
    write_file(lib + "/INDEX.VSL", original);
    ASSERT_EQ(load_index(state(), 1), IndexLoad::Loaded);
    // Makes the new index 4002 bytes against 3000 in the file, so a write that did get through
    // could not be mistaken for the old contents.
    state().index.HighestSymbolNumber = 2000;

    if (c.short_bytes != 0) files().short_write_bytes(c.short_bytes);
    // Set only after the index is loaded, so that it meets the calls of write_index alone.
    files().fail_every(c.kind);
    // The error screen waits for a key. The empty key queue checked below proves that it took this
    // one.
    display().press('x');
    EXPECT_EQ(write_index(state(), 1), IndexWrite::Failed);
    EXPECT_EQ(display().trimmed_row(12), ERROR_9_ROW);
    EXPECT_TRUE(display().keys.empty());
    EXPECT_EQ(read_file(lib + "/INDEX.VSL"), original);
    EXPECT_EQ(directory_names(lib), std::vector<std::string>{"INDEX.VSL"});
  }
}

// Failing every single call of the write in turn: a failure shows error #9, and the file is always
// either the old one or the whole new one (a failure after the new file is in place, such as the
// directory that cannot be flushed, still counts as a failed write).
TEST_F(IndexFileTest, WriteFailingAnyCallLeavesOldOrNewFile) {
  const std::string original = pattern_bytes(2400, 2);
  // What a complete write must give: 1200 words grow to 1400, the added ones zero except the last,
  // 0x2211, stored low byte first.
  std::string written = original;
  written.resize(2 * 1400, '\0');
  written[2 * 1399] = 0x11;
  written[2 * 1399 + 1] = 0x22;
  bool succeeded = false;
  // Ends at the first n that the write no longer reaches, when failed() stays false and the write
  // must succeed. The limit of 200 keeps the loop finite should that not happen.
  for (long n = 1; !succeeded && n < 200; ++n) {
    SCOPED_TRACE(n);
    program = std::make_unique<TestProgram>(drive_map({{'C', temp / "c"}}), temp / "c");
    program->allocate();
    set_slot(state(), 1, "C:\\LIB");
    write_file(lib + "/INDEX.VSL", original);
    ASSERT_EQ(load_index(state(), 1), IndexLoad::Loaded);
    state().index.HighestSymbolNumber = 1399;
    set_index_word(state(), 1399, 0x2211);
    display().press('x');
    files().fail_call(n);
    const IndexWrite result = write_index(state(), 1);
    if (!files().failed()) {
      EXPECT_EQ(result, IndexWrite::Written);
      succeeded = true;
    }
    const std::string now = read_file(lib + "/INDEX.VSL");
    // A failed call need not fail the whole write, but a result of Written then still demands the
    // complete new contents.
    if (result == IndexWrite::Written) {
      EXPECT_TRUE(now == written);
    } else {
      EXPECT_EQ(display().trimmed_row(12), ERROR_9_ROW);
      EXPECT_TRUE(now == original || now == written);
    }
    EXPECT_EQ(directory_names(lib), std::vector<std::string>{"INDEX.VSL"});
  }
  // Without this the test would pass even if the loop ran out at 200 before reaching a write in
  // which nothing failed.
  EXPECT_TRUE(succeeded);
}

TEST_F(IndexFileTest, WriteToEmptySlotShowsErrorNine) {
  display().press('x');
  // The fixture fills slot 1 only, so slot 0 names no directory to write to.
  EXPECT_EQ(write_index(state(), 0), IndexWrite::Failed);
  EXPECT_EQ(display().trimmed_row(12), ERROR_9_ROW);
}

}  // namespace
