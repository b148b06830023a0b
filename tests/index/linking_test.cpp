// Linking a diskette's libraries into the index, on library files built by the tests.

#include "index/linking.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "expected_screens.h"
#include "index/index_file.h"
#include "little_endian.h"
#include "telling_display.h"
#include "test_support.h"

namespace {

using Entries = std::map<std::uint16_t, std::uint16_t>;  // symbol number -> index word

// A library file: its record table (zero-filled to 515 words) and the symbol numbers at the given
// byte offsets.
std::string library_file(const std::vector<std::uint16_t>& table,
                         const std::vector<std::pair<std::size_t, std::uint16_t>>& records) {
  // The table takes 515 words of two bytes. Entries that the caller does not give stay zero, and a
  // zero from word 1 on ends the list of symbols.
  std::string bytes(1030, '\0');
  for (std::size_t i = 0; i < table.size(); ++i) put_word(bytes, 2 * i, table[i]);
  // A table entry is a record number, and its record starts at ten times that number: entry 130
  // leads to byte 1300, where the symbol number is stored.
  for (const auto& [offset, number] : records) put_word(bytes, offset, number);
  return bytes;
}

// A library whose symbol at position i has the number numbers[i]; records of 10 bytes from
// record 110 on, in reverse order so that the table is not simply ascending.
std::string library_with_symbols(const std::vector<std::uint16_t>& numbers) {
  std::vector<std::uint16_t> table;
  std::vector<std::pair<std::size_t, std::uint16_t>> records;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // For three symbols the records are 119, 116 and 113, at bytes 1190, 1160 and 1130. The last
    // symbol gets record 113 whatever the count, so the records stay clear of the 1030 bytes of
    // the table.
    const auto record = static_cast<std::uint16_t>(110 + 3 * (numbers.size() - i));
    table.push_back(record);
    records.emplace_back(10u * record, numbers[i]);
  }
  std::string bytes = library_file(table, records);
  bytes += "tail of the last record";
  return bytes;
}

// The entries a library gives: id x 512 + position for each symbol, the last one winning.
void add_entries(Entries& entries, int id, const std::vector<std::uint16_t>& numbers) {
  // The low nine bits hold the position and the rest the library id: library 5, position 1 gives
  // 2561. That leaves room for positions 0 to 511, and id 127 at position 511 is 65535, the
  // largest 16-bit value. Assigning over an existing entry copies the rule that the library linked
  // last owns the symbol.
  for (std::size_t i = 0; i < numbers.size(); ++i)
    entries[numbers[i]] = static_cast<std::uint16_t>(id * 512 + static_cast<int>(i));
}

const char ERROR_11_ROW[] = "       #11 Unable to link library into index.  Possibly bad disk.";

// Diskette A: and the library directory C:\LIB (slot 1) with a loaded, stamped index of 2000
// words whose entries are all zero.
struct LinkingTest : ::testing::Test {
  TempDir temp;
  std::string diskette = temp / "a";
  std::string lib = temp / "c/LIB";
  std::unique_ptr<TestProgram> program;

  void SetUp() override {
    make_directory(diskette);
    make_directory(lib);
    // The diskette is passed as A:, the source of the manifest, while library files and index are
    // read from C:\LIB.
    program =
        std::make_unique<TestProgram>(drive_map({{'A', diskette}, {'C', temp / "c"}}), diskette);
    program->allocate();
    set_slot(state(), 1, "C:\\LIB");
    // 4000 zero bytes are 2000 words, so the highest symbol starts at 1999. Tests that link only
    // lower symbols expect it to stay there.
    write_file(lib + "/INDEX.VSL", std::string(4000, '\0'));
    load_fresh_index();
  }
  // Needs allocated buffers and slot 1 to be set. It reads the file again, so entries linked only
  // in memory are gone afterwards. A failed ASSERT_EQ leaves this helper and not the test that
  // called it.
  void load_fresh_index() {
    ASSERT_EQ(load_index(state(), 1), IndexLoad::Loaded);
    stamp_header(state());
  }
  ProgramState& state() { return *program->state; }
  MemoryDisplay& display() { return program->display; }
  void write_manifest(const std::string& lines) { write_file(diskette + "/LIBGRAFT.DAT", lines); }
  // Gives the result as a number: 1 when linking is done, 0 when it failed and -1 when the disk
  // has no manifest.
  std::int16_t link() { return static_cast<std::int16_t>(link_diskette(state(), cp437("A:"), 1)); }

  // Every symbol entry of the image, compared with the expected ones (all others zero).
  void expect_entries(const Entries& expected) {
    // Symbol numbers start at 1000, as the words below that are the 2000 bytes of the header,
    // which tests compare through header().
    for (std::size_t k = 1000; k < SymbolIndexWords; ++k) {
      const auto it = expected.find(static_cast<std::uint16_t>(k));
      const std::uint16_t want = it == expected.end() ? 0 : it->second;
      if (index_word(state(), k) != want) {
        ADD_FAILURE() << "word " << k << " is " << index_word(state(), k) << ", expected " << want;
        // Stops at the first wrong word; one misplaced library would otherwise report hundreds of
        // failures.
        return;
      }
    }
  }
  // Returns a copy, so a header taken before linking can be compared with the one after it.
  std::string header() const {
    return std::string(reinterpret_cast<const char*>(program->state->buffers.SymbolIndex.get()),
                       2000);
  }
  std::vector<std::uint16_t> catalogue() const {
    std::vector<std::uint16_t> ids;
    // The catalogue is a list of ids that ends at its first zero or, when full, at its last entry.
    for (std::size_t i = 0; i < CatalogueEntries && program->state->buffers.LibraryCatalogue[i];
         ++i)
      ids.push_back(program->state->buffers.LibraryCatalogue[i]);
    return ids;
  }
};

TEST_F(LinkingTest, LinksEveryLibraryOfTheManifest) {
  const std::vector<std::uint16_t> five = {1000, 1999, 1500};
  const std::vector<std::uint16_t> twelve = {1200, 1201, 1500, 1800};
  write_file(lib + "/DLIB5.VSL", library_with_symbols(five));
  write_file(lib + "/DLIB12.VSL", library_with_symbols(twelve));
  write_manifest(manifest_line("DLIB5.VSL", "Symbol Library #5") +
                 manifest_line("DLIB12.VSL", "Optional Library #1"));

  EXPECT_EQ(link(), 1);
  Entries expected;
  add_entries(expected, 5, five);
  // Symbol 1500 is at position 2 in both libraries, so its entry goes from 5 x 512 + 2 = 2562 to
  // 12 x 512 + 2 = 6146.
  add_entries(expected, 12, twelve);  // 1500 is linked last by library 12
  expect_entries(expected);
  EXPECT_EQ(catalogue(), (std::vector<std::uint16_t>{5, 12}));
  // The manifest's description becomes a title number in the byte at 150 plus the id: the first
  // optional title is number 22.
  EXPECT_EQ(state().buffers.SymbolIndex[150 + 5], 5);
  EXPECT_EQ(state().buffers.SymbolIndex[150 + 12], 22);
  EXPECT_EQ(state().index.HighestSymbolNumber, 1999);
  EXPECT_EQ(state().index.IndexWordCount, 2000);
  EXPECT_EQ(display().key_waits, 0);

  // The screen left behind is that of the last library, with the last symbol in table order.
  const char* rows[] = {
      "                         LINKING LIBRARIES INTO INDEX                   0014",
      "",
      "       LIBGRAFT is linking DLIB12.VSL into the Vellora Studio index.",
      "",
      "       Please wait.  Do not remove the diskette during this process.",
      "",
      "",
      "                             Linking Symbol #1800",
  };
  for (int r = 0; r < 8; ++r) EXPECT_EQ(display().trimmed_row(r), rows[r]) << "row " << r;
}

// Record tables and symbol numbers that a library file may hold, linked as library 9.
TEST_F(LinkingTest, RecordTableCases) {
  // An entry in each of the 515 words leaves no zero to end the list. Such a table links nothing
  // and yet does not count as a failure.
  std::vector<std::uint16_t> full_table(515);
  for (std::size_t i = 0; i < full_table.size(); ++i) full_table[i] = 120;
  std::vector<std::uint16_t> table_513, table_512;
  std::vector<std::pair<std::size_t, std::uint16_t>> records_513, records_512;
  // Both tables use records 200 onward and symbols 5000 onward and differ only in length. Position
  // 512 would not fit in nine bits: 9 x 512 + 512 is the entry of library 10, position 0. So 513
  // symbols must be refused before the first is entered.
  for (std::uint16_t i = 0; i < 513; ++i) {
    table_513.push_back(static_cast<std::uint16_t>(200 + i));
    records_513.emplace_back(10u * (200 + i), static_cast<std::uint16_t>(5000 + i));
    if (i < 512) {
      table_512.push_back(static_cast<std::uint16_t>(200 + i));
      records_512.emplace_back(10u * (200 + i), static_cast<std::uint16_t>(5000 + i));
    }
  }
  Entries all_512;
  for (int i = 0; i < 512; ++i)
    all_512[static_cast<std::uint16_t>(5000 + i)] = static_cast<std::uint16_t>(9 * 512 + i);
  // A file of 52 bytes: words 0 to 24 name record 5 (bytes 50 and 51, symbol 1234), and word 25
  // is that record, so the list runs to word 25, which names a record far beyond the file.
  std::string short_file(52, '\0');
  for (std::size_t i = 0; i < 25; ++i) put_word(short_file, 2 * i, 5);
  put_word(short_file, 50, 1234);

  struct Case {
    const char* name;
    std::string file;
    std::int16_t result;
    Entries entries;
    std::uint16_t highest;
  };
  // Word 0 is taken without a test for zero; the list ends at the first zero after it. Symbols are
  // entered one by one, so when a later record is bad those before it stay, here 1234 with 9 x 512
  // = 4608. A table entry is signed, which makes 0x8000 negative, and 5000 leads to byte 50000,
  // far past the end. Symbol numbers run from 1000, the first word after the header, to 31999, the
  // last word of the image.
  const Case cases[] = {
      {"word 1 zero links the one symbol of word 0",
       library_file({130, 0, 140}, {{1300, 1234}, {1400, 1500}}),
       1,
       {{1234, 9 * 512}},
       1999},
      // Position 0 is the table itself, whose word 0 is zero: symbol number 0.
      {"a zero in word 0 does not end the list",
       library_file({0, 130, 0}, {{1300, 1200}}),
       0,
       {},
       1999},
      {"no zero in words 1 to 514 links nothing",
       library_file(full_table, {{1200, 1234}}),
       1,
       {},
       1999},
      {"a negative position fails",
       library_file({130, 0x8000, 0}, {{1300, 1234}}),
       0,
       {{1234, 9 * 512}},
       1999},
      {"a position beyond the end fails",
       library_file({130, 5000, 0}, {{1300, 1234}}),
       0,
       {{1234, 9 * 512}},
       1999},
      {"the last byte of a record only is no symbol number",
       library_file({130, 103, 0}, {{1300, 1234}}) + "\x07",
       0,
       {{1234, 9 * 512}},
       1999},
      {"symbol number below 1000 fails",
       library_file({130, 140, 0}, {{1300, 1234}, {1400, 999}}),
       0,
       {{1234, 9 * 512}},
       1999},
      {"symbol number 32000 fails",
       library_file({130, 140, 0}, {{1300, 1234}, {1400, 32000}}),
       0,
       {{1234, 9 * 512}},
       1999},
      {"symbol number 31999 is the highest",
       library_file({130, 0}, {{1300, 31999}}),
       1,
       {{31999, 9 * 512}},
       31999},
      {"512 entries fill every position", library_file(table_512, records_512), 1, all_512, 5511},
      {"513 entries fail and enter nothing", library_file(table_513, records_513), 0, {}, 1999},
      {"words a short file lacks count as zero",
       short_file,
       0,
       {{1234, static_cast<std::uint16_t>(9 * 512 + 24)}},
       1999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program =
        std::make_unique<TestProgram>(drive_map({{'A', diskette}, {'C', temp / "c"}}), diskette);
    program->allocate();
    set_slot(state(), 1, "C:\\LIB");
    // Linking changes only the image in memory, so the file on disk is still the zero index of
    // SetUp and each case starts from no entries.
    load_fresh_index();
    write_file(lib + "/DLIB9.VSL", c.file);
    write_manifest(manifest_line("DLIB9.VSL", "Sample Library"));
    // Linking may change one header byte, the title number of library 9. It is set even when the
    // file then turns out to be bad.
    std::string expected_header = header();
    expected_header[150 + 9] = 20;
    // The key is there for the error screen. On success it must still be queued, which proves that
    // linking did not wait for one.
    display().press('x');

    EXPECT_EQ(link(), c.result);
    expect_entries(c.entries);
    EXPECT_EQ(state().index.HighestSymbolNumber, c.highest);
    EXPECT_TRUE(header() == expected_header);
    EXPECT_EQ(catalogue(), std::vector<std::uint16_t>{9});
    if (c.result == 0) {
      EXPECT_EQ(display().trimmed_row(12), ERROR_11_ROW);
      EXPECT_TRUE(display().keys.empty());
    } else {
      EXPECT_EQ(display().trimmed_row(0), expected::LinkingTitle);
      EXPECT_EQ(display().keys.size(), 1u);
    }
  }
}

// A name that is not the file name of a library id 1 to 127 fails before anything of it is
// entered, also one whose number the index would find under another name; the entries after it
// are not touched.
TEST_F(LinkingTest, NamesWithoutValidLibraryIdFail) {
  // Two names need a closer look. DLIB007.VSL holds the number 7, but the file name of library 7
  // is DLIB7.VSL; FOO5.BAR likewise holds a usable number in a wrong name. Id 128 is out of range
  // because 128 x 512 = 65536 does not fit in an index word.
  const char* names[] = {"DLIBX.VSL",          "DLIB128.VSL", "DLIB0.VSL",
                         "LIB99999999999.VSL", "DLIB007.VSL", "FOO5.BAR"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    program =
        std::make_unique<TestProgram>(drive_map({{'A', diskette}, {'C', temp / "c"}}), diskette);
    program->allocate();
    set_slot(state(), 1, "C:\\LIB");
    load_fresh_index();
    // The file exists under the bad name and holds a valid symbol, so only the name can be the
    // reason for the failure.
    write_file(lib + std::string("/") + name, library_with_symbols({1100}));
    write_file(lib + "/DLIB3.VSL", library_with_symbols({1300}));
    write_manifest(manifest_line(name, "Sample Library") +
                   manifest_line("DLIB3.VSL", "Sample Library"));
    const std::string before = header();
    display().press('x');

    EXPECT_EQ(link(), 0);
    EXPECT_EQ(display().trimmed_row(12), ERROR_11_ROW);
    // Unlike a missing or damaged file, a bad name fails before the title number is set and the id
    // is put in the catalogue.
    EXPECT_TRUE(header() == before);
    EXPECT_TRUE(catalogue().empty());
    expect_entries({});
  }
}

TEST_F(LinkingTest, LibraryIdIsTheFirstNumberOfTheName) {
  struct Case {
    const char* name;
    int id;
  };
  // Only the first run of digits counts, so D1LIB12.VSL is library 1. There is no range check
  // here: 128 comes back as it is, and linking has to refuse it. A name without digits gives -1.
  const Case cases[] = {
      {"DLIB12.VSL", 12},   {"DLIB5.VSL", 5},     {"D1LIB12.VSL", 1}, {"DLIB007.VSL", 7},
      {"DLIB127.VSL", 127}, {"DLIB128.VSL", 128}, {"DLIB.VSL", -1},   {"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(library_id_of(cp437(c.name)), c.id);
  }
}

TEST_F(LinkingTest, RelinkRemovesSymbolsTheNewFileNoLongerHas) {
  // The loaded index holds library 7 at 1000 to 1005 and 1990, library 8 at 1006 and 1007.
  std::string index(4000, '\0');
  for (std::uint16_t k = 1000; k <= 1005; ++k)
    put_word(index, 2u * k, static_cast<std::uint16_t>(7 * 512 + (k - 1000)));
  put_word(index, 2 * 1990, 7 * 512 + 300);
  put_word(index, 2 * 1006, 8 * 512 + 0);
  put_word(index, 2 * 1007, 8 * 512 + 1);
  write_file(lib + "/INDEX.VSL", index);
  // Replaces the zero index that SetUp loaded with the one just written.
  load_fresh_index();

  // Symbol 1001 was at position 1 and is now at position 0, 1500 is new, and the other old symbols
  // of library 7 must become zero. Each is recognised by the id in its entry, so those of library
  // 8 stay.
  const std::vector<std::uint16_t> symbols = {1001, 1500};
  write_file(lib + "/DLIB7.VSL", library_with_symbols(symbols));
  write_manifest(manifest_line("DLIB7.VSL", "Optional Library #3"));
  EXPECT_EQ(link(), 1);
  Entries expected = {{1006, 8 * 512 + 0}, {1007, 8 * 512 + 1}};
  add_entries(expected, 7, symbols);
  expect_entries(expected);
  EXPECT_EQ(catalogue(), std::vector<std::uint16_t>{7});
}

// A library linked twice in one run keeps nothing of its first file, also above the words of the
// index as it was loaded.
TEST_F(LinkingTest, SecondLinkInOneRunClearsEntriesAboveTheLoadedIndex) {
  // Symbol 2500 lies above the 2000 words that were loaded and raises the highest symbol. Clearing
  // that stopped at the loaded word count would leave its entry behind on the second link.
  write_file(lib + "/DLIB7.VSL", library_with_symbols({2500, 1100}));
  write_manifest(manifest_line("DLIB7.VSL", "Optional Library #3"));
  ASSERT_EQ(link(), 1);
  EXPECT_EQ(state().index.HighestSymbolNumber, 2500);

  write_file(lib + "/DLIB7.VSL", library_with_symbols({1200}));
  ASSERT_EQ(link(), 1);
  expect_entries({{1200, 7 * 512}});
  EXPECT_EQ(state().index.HighestSymbolNumber, 2500);  // the index never shrinks
  // Linking the same library again does not list its id twice.
  EXPECT_EQ(catalogue(), std::vector<std::uint16_t>{7});
}

TEST_F(LinkingTest, TitleNumbersOfDescriptions) {
  struct Case {
    const char* description;
    Byte number;
  };
  // A value that is no title number, so a byte left alone can be told from one that was set.
  const Byte kept = 0x2A;
  // The description must match a title exactly: a blank at the end or another letter case leaves
  // the old number. Where two numbers share a title the lower one is taken, so the pairs give 1
  // and 3.
  const Case cases[] = {
      {"Symbol #1 & #2", 1},          {"Symbol #3 & #4", 3},         {"Symbol Library #16", 16},
      {"Custom Library #3", 19},      {"Sample Library", 20},        {"Vellora Studio", 21},
      {"Optional Library #1", 22},    {"Optional Library #10", 31},  {"Optional Library #30", 51},
      {"Optional Library #1 ", kept}, {"optional library #1", kept}, {"", kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    state().buffers.SymbolIndex[150 + 40] = kept;
    assign_title(state(), cp437("DLIB40.VSL"), cp437(c.description));
    EXPECT_EQ(state().buffers.SymbolIndex[150 + 40], c.number);
  }
}

TEST_F(LinkingTest, EmptyManifestLinksNothing) {
  write_manifest("");
  EXPECT_EQ(link(), 1);
  // Row 0 still has the title drawn by load_index in SetUp; with no library to link, the linking
  // screen is not drawn.
  EXPECT_EQ(display().trimmed_row(0), expected::LoadingTitle);
  EXPECT_TRUE(catalogue().empty());
}

TEST_F(LinkingTest, DiskWithoutManifestShowsScreenEleven) {
  display().press('x');
  // A disk without a manifest has its own result, apart from a failed link, and its screen takes
  // the waiting key.
  EXPECT_EQ(link(), -1);
  EXPECT_TRUE(display().keys.empty());
  EXPECT_NE(display().trimmed_row(0), "");
  EXPECT_TRUE(catalogue().empty());
}

TEST_F(LinkingTest, ManifestOfMoreThan127RecordsLinksNothing) {
  std::string lines;
  // The ids run from 1 to 128 and each file is present. Since even library 1 is not entered, the
  // number of records is checked before the first one is linked.
  for (int id = 1; id <= 128; ++id) {
    const std::string name = "DLIB" + std::to_string(id) + ".VSL";
    write_file(lib + "/" + name, library_with_symbols({static_cast<std::uint16_t>(1000 + id)}));
    lines += manifest_line(name, "Sample Library");
  }
  write_manifest(lines);
  const std::string before = header();
  display().press('x');
  EXPECT_EQ(link(), 0);
  EXPECT_EQ(display().trimmed_row(12), ERROR_11_ROW);
  EXPECT_TRUE(header() == before);
  EXPECT_TRUE(catalogue().empty());
  expect_entries({});
}

TEST_F(LinkingTest, MissingLibraryFileFailsAndStopsTheManifest) {
  write_file(lib + "/DLIB4.VSL", library_with_symbols({1400}));
  // DLIB3.VSL is listed first but has no file. Symbol 1400 of DLIB4.VSL must stay zero, as a
  // failure ends the manifest.
  write_manifest(manifest_line("DLIB3.VSL", "Sample Library") +
                 manifest_line("DLIB4.VSL", "Sample Library"));
  display().press('x');
  EXPECT_EQ(link(), 0);
  EXPECT_EQ(display().trimmed_row(12), ERROR_11_ROW);
  EXPECT_EQ(catalogue(), std::vector<std::uint16_t>{3});  // registered before its file failed
  EXPECT_EQ(state().buffers.SymbolIndex[150 + 3], 20);
  expect_entries({});
}

TEST_F(LinkingTest, NewHighestSymbolIsWrittenBack) {
  write_file(lib + "/DLIB6.VSL", library_with_symbols({1100, 3000}));
  write_manifest(manifest_line("DLIB6.VSL", "Optional Library #2"));
  ASSERT_EQ(link(), 1);
  EXPECT_EQ(state().index.HighestSymbolNumber, 3000);
  // Taken after linking, so it already holds the title number of library 6 that the written file
  // must contain.
  const std::string stamped = header();
  ASSERT_EQ(write_index(state(), 1), IndexWrite::Written);

  std::string expected = stamped + std::string(2 * 2001 - 2000, '\0');
  put_word(expected, 2 * 1100, 6 * 512 + 0);
  // Word 3000 is the last one written and takes bytes 6000 and 6001, so the whole file is 3001
  // words or 6002 bytes.
  put_word(expected, 2 * 3000, 6 * 512 + 1);
  EXPECT_TRUE(read_file(lib + "/INDEX.VSL") == expected);
}

TEST_F(LinkingTest, IndexWithSymbol31999IsWrittenWholeAndLoadsAgain) {
  write_file(lib + "/DLIB6.VSL", library_with_symbols({31999, 1001}));
  write_manifest(manifest_line("DLIB6.VSL", "Optional Library #2"));
  ASSERT_EQ(link(), 1);
  ASSERT_EQ(write_index(state(), 1), IndexWrite::Written);
  const std::string written = read_file(lib + "/INDEX.VSL");
  ASSERT_EQ(written.size(), 64000u);

  // A new program starts with buffers of its own, so the entries compared below can only come from
  // the file.
  program =
      std::make_unique<TestProgram>(drive_map({{'A', diskette}, {'C', temp / "c"}}), diskette);
  program->allocate();
  set_slot(state(), 1, "C:\\LIB");
  ASSERT_EQ(load_index(state(), 1), IndexLoad::Loaded);
  EXPECT_EQ(state().index.IndexWordCount, 32000);
  EXPECT_EQ(state().index.HighestSymbolNumber, 31999);
  expect_entries({{31999, 6 * 512}, {1001, 6 * 512 + 1}});
}

// Keeps what row 7 held each time a symbol number begins at column 45.
struct RecordingDisplay : MemoryDisplay {
  std::vector<std::string> row_7_before_each_number;
  void write_cell(Byte character, Byte attribute) override {
    // The label is 29 blanks and 16 characters, which puts the first digit at column 45. The row
    // is read before the base class writes that digit, so it still has the whole of the number
    // before.
    if (screen.cursor_row == 7 && screen.cursor_column == 45)
      row_7_before_each_number.push_back(trimmed_row(7));
    MemoryDisplay::write_cell(character, attribute);
  }
};

TEST_F(LinkingTest, ShowsEachSymbolNumberOnScreenEight) {
  RecordingDisplay recording;
  // Has its own display and buffers but shares the fixture's drives, and takes over the library
  // directories so that slot 1 names LIB. No index is loaded into it, as only the screen is
  // checked.
  ProgramState watched(recording, *program->drives);
  allocate_test_buffers(watched);
  watched.LibraryDirectories = state().LibraryDirectories;
  // Going from 31999 to 1000 is the case that needs clearing: without the blanks after the number
  // the row would read 10009.
  write_file(lib + "/DLIB2.VSL", library_with_symbols({31999, 1000, 1001, 2000}));
  write_manifest(manifest_line("DLIB2.VSL", "Sample Library"));

  ASSERT_EQ(link_diskette(watched, cp437("A:"), 1), LinkResult::Done);
  // No further number follows the last one, so its row is added by hand. Four symbols therefore
  // give five rows, the first being the bare label.
  recording.row_7_before_each_number.push_back(recording.trimmed_row(7));
  const std::string label = "                             Linking Symbol #";
  // The two blanks after each number clear the digits of a longer one before it.
  const std::vector<std::string> expected = {label, label + "31999", label + "1000", label + "1001",
                                             label + "2000"};
  EXPECT_EQ(recording.row_7_before_each_number, expected);
  EXPECT_EQ(recording.screen.cursor_row, 7);
}

}  // namespace

TEST(LinkingTold, EachLibraryIsToldToTheDisplayOnceItsScreenShows) {
  TempDir temp;
  const std::string diskette = temp / "a";
  const std::string lib = temp / "c/LIB";
  make_directory(diskette);
  write_file(lib + "/INDEX.VSL", std::string(4000, '\0'));
  write_file(lib + "/DLIB7.VSL", library_with_symbols({1000, 1001}));
  write_file(lib + "/DLIB40.VSL", library_with_symbols({1002}));
  // DLIB9.VSL lies nowhere: linking stops there, before its screen, and DLIB8 is never reached.
  write_file(diskette + "/LIBGRAFT.DAT", manifest_line("DLIB7.VSL", "Symbol Library #7") +
                                             manifest_line("DLIB40.VSL", "Sample Library") +
                                             manifest_line("DLIB9.VSL", "Sample Library") +
                                             manifest_line("DLIB8.VSL", "Sample Library"));
  FailingFiles files;
  TellingDisplay display;
  display.press('x');  // the key for the error screen of the failed link
  DosDrives drives(files, drive_map({{'A', diskette}, {'C', temp / "c"}}), diskette);
  ProgramState state(display, drives);
  allocate_test_buffers(state);
  // Slot 1 leads to the directory that holds the index and the first two libraries.
  set_slot(state, 1, "C:\\LIB");
  ASSERT_EQ(load_index(state, 1), IndexLoad::Loaded);

  // The third library fails the run as a whole, but the two told before it stay told.
  EXPECT_EQ(link_diskette(state, cp437("A:"), 1), LinkResult::Failed);
  EXPECT_EQ(display.linked, (std::vector<std::string>{"DLIB7.VSL", "DLIB40.VSL"}));
  // Each row was kept at the moment its library was told. That it names the same library proves
  // the screen was drawn first; telling before drawing would have kept the row of the library
  // before.
  EXPECT_EQ(display.linking_rows,
            (std::vector<std::string>{
                "       LIBGRAFT is linking DLIB7.VSL into the Vellora Studio index.",
                "       LIBGRAFT is linking DLIB40.VSL into the Vellora Studio index."}));
}
