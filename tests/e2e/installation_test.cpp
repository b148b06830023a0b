// The whole installation, run as the built program with a key script on fixture drives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "expected_screens.h"
#include "host_tree.h"
#include "index_model.h"
#include "little_endian.h"
#include "program_run.h"
#include "test_support.h"

namespace im = index_model;

namespace {

// Row 0 of the screens a run waits on.
using expected::ErrorTitle;
using expected::IndexErrorTitle;
using expected::InsertTitle;
using expected::MenuTitle;
using expected::NotLibraryTitle;
using expected::WindowsTitle;

// The rows of screen 6 that differ between the two prompts.
const std::string AnyDisketteRow =
    "          Please insert any Optional Library diskette in drive A.";
// Shown once a library diskette has been installed. That prompt has EndRow between ContinueRow and
// AbortRow, while the prompt for any diskette goes straight from ContinueRow to AbortRow.
const std::string NextDisketteRow =
    "          Please insert the next Optional Library diskette in drive A.";
const std::string ContinueRow = "              Press  C  to Continue";
const std::string EndRow = "              Press  E  to end if no more libraries to be linked";
const std::string AbortRow = "              Press  A  to Abort the installation process";
// Appears on row 24 after A is pressed, with the prompt still drawn above it; N clears it and Y
// ends the run.
const std::string AbortQuestion = "Are you sure you want to abort (press Y or N)?";

using expected::AbortedOutput;
using expected::CompletedOutput;

// A library diskette file: its id, its manifest description and its symbol numbers in table
// order.
struct Library {
  // The id also goes into the index: it is multiplied by 512 there and stored in a 16-bit word, so
  // 127 is the highest that fits.
  int id;
  std::string description;
  // The position in this vector is the symbol's slot in the library file and the low part of its
  // index word, so reordering the numbers changes both files.
  std::vector<std::uint16_t> symbols;

  std::string name() const { return "DLIB" + std::to_string(id) + ".VSL"; }
  // The table of 515 record positions (units of 10 bytes), then one 10-byte record per symbol
  // that starts with its number.
  std::string bytes() const {
    // The table takes 515 * 2 = 1030 bytes and the records follow at once, so the table has room
    // for at most 515 symbols.
    std::string file(1030 + 10 * symbols.size(), '\0');
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      // Record positions count from the start of the file in units of 10 bytes. The first record
      // is at byte 1030, hence position 103; symbol 2 gets position 105, which is byte 1050.
      put_word(file, 2 * i, static_cast<std::uint16_t>(103 + i));
      put_word(file, 1030 + 10 * i, symbols[i]);
      // The eight filler letters depend on the symbol number, so the byte comparison of a copy
      // notices mixed-up contents. For symbol 1100 the first letter is 'a' + 1102 % 26 = 'k'.
      for (std::size_t b = 2; b < 10; ++b)
        file[1030 + 10 * i + b] = static_cast<char>('a' + (symbols[i] + b) % 26);
    }
    return file;
  }
};

// Gives consecutive numbers: symbol_range(1000, 12) runs from 1000 to 1011.
std::vector<std::uint16_t> symbol_range(int first, int count) {
  std::vector<std::uint16_t> symbols;
  for (int i = 0; i < count; ++i) symbols.push_back(static_cast<std::uint16_t>(first + i));
  return symbols;
}

// An index file with libraries linked: symbols of each at the numbers given, titles by byte.
std::string index_file(std::size_t words, const std::vector<Library>& libraries,
                       const std::string& counter) {
  // The size must cover the highest symbol number linked, because a symbol's number is its word
  // number: 1040 words hold numbers up to 1039. Unlinked words stay zero.
  std::string file(2 * words, '\0');
  file.replace(0, 28, "VELLORA STUDIO       VERSION");
  // The counter has to be exactly four characters, as in "  41". Any other length would make
  // replace shift everything behind it and change the size of the file.
  file.replace(29, 4, counter);
  // These 17 characters end at byte 49, just before the two notices that a run stamps into bytes
  // 50 to 149.
  file.replace(33, 17, "  build 1994-112 ");
  // A non-zero pattern up to byte 1999, directly before word 1000, where the first symbol number
  // used here begins. It shows up any run that disturbs this stretch.
  for (std::size_t b = 1320; b < 2000; ++b) file[b] = static_cast<char>(b % 251);
  for (const Library& library : libraries) {
    // One title byte per library id, at 150 + id. Library 7 gets 22 + 7 = 29 at byte 157 and
    // library 40 gets 22 at byte 190.
    file[150 + static_cast<std::size_t>(library.id)] = static_cast<char>(22 + library.id % 10);
    // Each symbol's word holds id * 512 plus its slot in the library, so the third symbol of
    // library 7 is 7 * 512 + 2 = 3586. Slots must stay below 512 or they would run into the next
    // id.
    for (std::size_t i = 0; i < library.symbols.size(); ++i)
      im::set_index_word(
          file, library.symbols[i],
          static_cast<std::uint16_t>(static_cast<std::size_t>(library.id) * 512 + i));
  }
  return file;
}

// Manifest lines follow the order of the vector, and expect_index relies on the same order when it
// links the libraries.
std::string manifest_of(const std::vector<Library>& libraries) {
  std::string text;
  for (const Library& library : libraries)
    text += manifest_line(library.name(), library.description);
  return text;
}

// A fixed disk with WINDOWS\WIN.INI naming C:\VS\SYMBOLS, an index there with two libraries
// linked and their files, and diskettes made on demand.
struct Installation : ::testing::Test {
  // Declared first because the paths below are built from it during construction, and members are
  // initialized in the order of declaration.
  TempDir root;
  std::string fixed = root / "fixed";
  std::string library_directory = root / "fixed/VS/SYMBOLS";
  const Library installed_a{7, "Symbol Library #7", symbol_range(1000, 12)};
  const Library installed_b{40, "Optional Library #2", symbol_range(1012, 20)};
  // Built from the two libraries above, so it must follow them. It is not const: a test may
  // replace it, but has to write the file again as well, since SetUp has already written the first
  // value and expect_index starts from this member.
  std::string original_index = index_file(1040, {installed_a, installed_b}, "  41");
  // The order of the entries is the order in which the diskettes go into A:. Tests that run the
  // program several times clear the list before each case.
  std::vector<std::string> diskette_directories;

  void SetUp() override {
    write_file(fixed + "/WINDOWS/WIN.INI",
               "[windows]\r\nrun=\r\n[V&S]\r\nSYMBOLS=C:\\VS\\SYMBOLS\r\n[fonts]\r\n");
    write_file(library_directory + "/INDEX.VSL", original_index);
    write_file(library_directory + "/" + installed_a.name(), installed_a.bytes());
    write_file(library_directory + "/" + installed_b.name(), installed_b.bytes());
  }

  // A diskette directory with a manifest of the libraries and their files (or, for a diskette
  // without a manifest, a stray file only).
  std::string diskette(const std::string& name, const std::vector<Library>& libraries,
                       bool with_manifest = true) {
    const std::string directory = root / name;
    make_directory(directory);
    if (with_manifest) write_file(directory + "/LIBGRAFT.DAT", manifest_of(libraries));
    for (const Library& library : libraries)
      write_file(directory + "/" + library.name(), library.bytes());
    if (!with_manifest) write_file(directory + "/README.TXT", "not a library disk\r\n");
    // Registering the directory here stacks the diskette, so the order of the calls to this method
    // matters. Files may still be altered or removed afterwards, until run is called.
    diskette_directories.push_back(directory);
    return directory;
  }

  // Runs the program with the diskettes given so far stacked in A: and the fixed disk as C:,
  // from the first diskette's directory.
  ProgramRun run(const std::string& keys) {
    // Needs at least one diskette, because the first one's directory is the working directory. The
    // key script has one key per expected wait: "F<Enter>E" answers the menu, the Windows screen
    // and the insert prompt.
    std::vector<std::string> arguments;
    // The drive option is repeated for A:, once per diskette, and the program moves on to the next
    // one when C is pressed at a prompt.
    for (const std::string& directory : diskette_directories)
      arguments.insert(arguments.end(), {"--drive", "A=" + directory});
    arguments.insert(arguments.end(), {"--drive", "C=" + fixed});
    make_directory(root / "scratch");
    return run_program(root / "scratch", diskette_directories.front(), arguments, keys);
  }

  std::string index_now() { return read_file(library_directory + "/INDEX.VSL"); }

  // The index the run wrote is the original one stamped and the libraries linked in turn. The
  // two 50-character notices (bytes 50 to 149) are texts of the program's own: they are only
  // checked to be printable, and taken into the expected index as they are.
  void expect_index(std::initializer_list<Library> linked) {
    const std::string actual = index_now();
    // Guards the loop and the substr below against a short file. A failed ASSERT leaves only this
    // helper, and the calling test carries on.
    ASSERT_GE(actual.size(), 150u);
    for (std::size_t b = 50; b < 150; ++b) {
      SCOPED_TRACE(b);
      EXPECT_TRUE(actual[b] >= ' ' && actual[b] < 0x7F);
    }
    // The model starts from the fixture's copy of the index, not from the disk, which by now holds
    // the result of the run.
    im::InstalledIndex model(original_index);
    model.stamp(actual.substr(50, 100));
    // The order matters when a library replaces an earlier edition or the numbers overlap, so
    // callers list the libraries by diskette and then by manifest line.
    for (const Library& library : linked)
      model.link(library.id, library.description, library.symbols);
    const std::string expected = model.file();
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < actual.size() / 2; ++k)
      if (im::index_word(actual, k) != im::index_word(expected, k)) {
        // Only the first differing word is reported, since one misplaced link could otherwise
        // produce hundreds of failures.
        ADD_FAILURE() << "index word " << k << " is " << im::index_word(actual, k) << ", expected "
                      << im::index_word(expected, k);
        return;
      }
  }

  // The index check finds nothing wrong with what the run left on the fixed disk.
  void expect_check_clean() {
    // Runs the same binary in its check mode with the fixed disk alone. It works in the scratch
    // directory that run creates, so it belongs after a run.
    const ProgramRun checked = run_command(root / "scratch", root / "scratch",
                                           {LIBGRAFT_BINARY, "--check", "--drive", "C=" + fixed});
    EXPECT_EQ(checked.status, 0) << checked.errors;
    EXPECT_EQ(checked.output, "no inconsistency\n");
  }

  // Every library file that should have been copied holds its diskette's bytes and date.
  void expect_copied(const std::string& diskette_directory, const Library& library) {
    SCOPED_TRACE(library.name());
    const std::string copy = library_directory + "/" + library.name();
    EXPECT_EQ(read_file(copy), library.bytes());
    // The date is compared with the file on the diskette, so a copy that merely has the right
    // bytes but the time of the run fails.
    EXPECT_EQ(tree::modified_time(copy),
              tree::modified_time(diskette_directory + "/" + library.name()));
  }
  void expect_installed_files_untouched() {
    EXPECT_EQ(read_file(library_directory + "/" + installed_a.name()), installed_a.bytes());
    EXPECT_EQ(read_file(library_directory + "/" + installed_b.name()), installed_b.bytes());
  }
};

// The new libraries use ids and symbol numbers that neither installed library has: 1100 to 1129
// here, 1130 to 1154 for the next one. Linking them therefore leaves the installed entries in
// place.
const Library Electric{101, "Optional Library #1", symbol_range(1100, 30)};
const Library Plumbing{102, "Optional Library #3", symbol_range(1130, 25)};
const Library Furniture{103, "Optional Library #4", symbol_range(1200, 40)};
// A new edition of installed library 40 with fewer symbols at other numbers.
const Library NetworkNew{40, "Optional Library #2", symbol_range(1020, 8)};
const Library Landscape{105, "Optional Library #5", symbol_range(1300, 15)};

// The diskette already in the drive is installed before any prompt appears, so the first insert
// prompt already asks for the next one and accepts E.
TEST_F(Installation, OneDisketteThenEndWritesTheIndexIntoTheLibraryDirectory) {
  const std::string first = diskette("disk1", {Electric, Plumbing});
  const ProgramRun result = run("F<Enter>E");
  EXPECT_EQ(result.status, 0) << result.errors;
  expect_check_clean();
  EXPECT_EQ(result.output, CompletedOutput);
  const std::vector<std::string> expected_titles = {MenuTitle, WindowsTitle, InsertTitle};
  EXPECT_EQ(result.wait_titles(), expected_titles);
  ASSERT_EQ(result.waits().size(), 3u);
  // Wait 2 is the third key of the script, the insert prompt as it looked just before E was read.
  const ScreenPicture prompt = result.waits()[2];
  EXPECT_EQ(prompt.row(3), NextDisketteRow);
  EXPECT_EQ(prompt.row(13), ContinueRow);
  EXPECT_EQ(prompt.row(14), EndRow);
  EXPECT_EQ(prompt.row(15), AbortRow);
  EXPECT_EQ(prompt.row(16), "");
  // The diskette drive, drawn from column 0 of row 5.
  const std::string margin(23, ' ');
  const std::vector<std::string> drive_picture = {
      margin + "┌──────────────────────────────┐", margin + "│           ╒═══════╕       ░  │",
      margin + "├───────────┘       └──────────┤", margin + "├───────────┐       ┌──────────┤",
      margin + "│           ╘═══════╛          │", margin + "└──────────────────────────────┘",
  };
  // The six picture rows fill rows 5 to 10. The checks below pin the blank rows around them, 4, 11
  // and 12.
  for (std::size_t r = 0; r < drive_picture.size(); ++r)
    EXPECT_EQ(prompt.row(5 + r), drive_picture[r]) << "row " << 5 + r;
  EXPECT_EQ(prompt.row(4), "");
  EXPECT_EQ(prompt.row(11), "");
  EXPECT_EQ(prompt.row(12), "");
  // The closing screen waits for no key, so it is found as the last picture and not among the
  // waits.
  ASSERT_FALSE(result.pictures.empty());
  EXPECT_EQ(result.pictures.back().row(2),
            "Installation and linking of optional libraries completed successfully.");
  EXPECT_EQ(result.pictures.back().row(3), "End of LIBGRAFT.");

  expect_index({Electric, Plumbing});
  expect_copied(first, Electric);
  expect_copied(first, Plumbing);
  expect_installed_files_untouched();
}

// Each C brings in the next diskette of the stack, and E after the third ends the run: five keys
// for five waits. The index is checked once for the combined result of all three.
TEST_F(Installation, ThreeDisketteStackInstalledOneAfterAnother) {
  const std::string first = diskette("disk1", {Electric});
  const std::string second = diskette("disk2", {Plumbing, Furniture});
  const std::string third = diskette("disk3", {NetworkNew, Landscape});
  const ProgramRun result = run("F<Enter>CCE");
  EXPECT_EQ(result.status, 0) << result.errors;
  expect_check_clean();
  EXPECT_EQ(result.output, CompletedOutput);
  const std::vector<std::string> expected_titles = {MenuTitle, WindowsTitle, InsertTitle,
                                                    InsertTitle, InsertTitle};
  EXPECT_EQ(result.wait_titles(), expected_titles);
  for (std::size_t w = 2; w < result.waits().size(); ++w)
    EXPECT_EQ(result.waits()[w].row(3), NextDisketteRow) << "wait " << w;

  expect_index({Electric, Plumbing, Furniture, NetworkNew, Landscape});
  // The old edition's symbols beyond the new one's are gone.
  const std::string index = index_now();
  // Symbol 1030 was slot 18 of the old edition (1012 + 18), so its word was 40 * 512 + 18 = 20498.
  // The new edition ends at 1027 and the word must be cleared.
  EXPECT_EQ(im::index_word(index, 1030), 0);
  // Symbol 1020 is in both editions but moves from slot 8 to slot 0, so its word drops from 20488
  // to 20480.
  EXPECT_EQ(im::index_word(index, 1020), 40 * 512);
  expect_copied(first, Electric);
  expect_copied(second, Plumbing);
  expect_copied(second, Furniture);
  expect_copied(third, NetworkNew);
  expect_copied(third, Landscape);
}

TEST_F(Installation, FirstDisketteWithoutManifestAsksForAnyLibraryDiskette) {
  diskette("blank", {}, false);
  const std::string library_disk = diskette("disk1", {Electric});
  // Screen 11 takes a key; at the prompt for any diskette E and X are ignored.
  const ProgramRun result = run("F<Enter> EXCE");
  EXPECT_EQ(result.status, 0) << result.errors;
  expect_check_clean();
  EXPECT_EQ(result.output, CompletedOutput);
  const std::vector<std::string> expected_titles = {
      MenuTitle, WindowsTitle, NotLibraryTitle, InsertTitle, InsertTitle, InsertTitle, InsertTitle};
  // An ignored key still counts as a wait, with the same screen shown again. E and X therefore add
  // two insert titles, C answers the third and the last belongs to the prompt for the next
  // diskette.
  EXPECT_EQ(result.wait_titles(), expected_titles);
  const std::vector<ScreenPicture> waits = result.waits();
  ASSERT_EQ(waits.size(), 7u);
  EXPECT_EQ(waits[2].row(2),
            "       The disk in drive A: is not an Optional Library disk.  If it is a");
  for (std::size_t w = 3; w < 6; ++w) {
    SCOPED_TRACE(w);
    EXPECT_EQ(waits[w].row(3), AnyDisketteRow);
    EXPECT_EQ(waits[w].row(13), ContinueRow);
    EXPECT_EQ(waits[w].row(14), AbortRow);
    // With nothing installed yet there is no line for E, and the abort line moves up from row 15
    // to row 14.
    EXPECT_EQ(waits[w].row(15), "");
  }
  EXPECT_EQ(waits[6].row(3), NextDisketteRow);

  expect_index({Electric});
  expect_copied(library_disk, Electric);
}

TEST_F(Installation, DisketteWithoutManifestAtTheNextPromptAsksAgain) {
  const std::string first = diskette("disk1", {Electric});
  diskette("blank", {}, false);
  // C with the blank diskette in: screen 11 and a key, then the prompt again (the drive now
  // empty) and E.
  const ProgramRun result = run("F<Enter>C E");
  EXPECT_EQ(result.status, 0) << result.errors;
  expect_check_clean();
  EXPECT_EQ(result.output, CompletedOutput);
  const std::vector<std::string> expected_titles = {MenuTitle, WindowsTitle, InsertTitle,
                                                    NotLibraryTitle, InsertTitle};
  EXPECT_EQ(result.wait_titles(), expected_titles);
  ASSERT_EQ(result.waits().size(), 5u);
  // One diskette is already installed, so the program returns to the prompt for the next diskette
  // and not to the one for any diskette, and E can still finish the installation.
  EXPECT_EQ(result.waits()[4].row(3), NextDisketteRow);
  EXPECT_EQ(result.waits()[4].row(14), EndRow);

  expect_index({Electric});
  expect_copied(first, Electric);
}

TEST_F(Installation, AbortDeclinedAtBothPromptsKeepsThePromptWaiting) {
  diskette("blank", {}, false);
  const std::string library_disk = diskette("disk1", {Electric});
  // The nine keys pair with the nine waits listed below: A and N at the first prompt, C to load
  // the library diskette, then A, N and E at the second.
  const ProgramRun result = run("F<Enter> ANCANE");
  EXPECT_EQ(result.status, 0) << result.errors;
  expect_check_clean();
  EXPECT_EQ(result.output, CompletedOutput);
  const std::vector<ScreenPicture> waits = result.waits();
  // menu, windows, screen 11, any-prompt, question, any-prompt, next-prompt, question,
  // next-prompt.
  ASSERT_EQ(waits.size(), 9u);
  // What one wait must show: its place in the run, the prompt it belongs to and the question row,
  // which is blank before A and again after N.
  struct Expected {
    std::size_t wait;
    std::string row3;
    std::string row24;
  };
  const Expected expected_waits[] = {
      {3, AnyDisketteRow, ""},  {4, AnyDisketteRow, AbortQuestion},  {5, AnyDisketteRow, ""},
      {6, NextDisketteRow, ""}, {7, NextDisketteRow, AbortQuestion}, {8, NextDisketteRow, ""},
  };
  for (const Expected& e : expected_waits) {
    SCOPED_TRACE(e.wait);
    EXPECT_EQ(waits[e.wait].row(0), InsertTitle);
    EXPECT_EQ(waits[e.wait].row(3), e.row3);
    EXPECT_EQ(waits[e.wait].row(24), e.row24);
  }
  expect_index({Electric});
  expect_copied(library_disk, Electric);
}

TEST_F(Installation, AbortConfirmedAtEitherPromptLeavesTheIndexAsItWas) {
  struct Case {
    const char* name;
    bool blank_first;
    std::string keys;
    // One wait per key. The blank diskette costs one key more, for the screen that says it is not
    // a library disk.
    std::size_t waits;
  };
  const Case cases[] = {
      {"at the prompt for any diskette", true, "F<Enter> AY", 5},
      {"at the prompt for the next diskette", false, "F<Enter>AY", 4},
      {"lower-case keys at the next prompt", false, "f<Enter>ay", 4},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one temporary directory, so a suffix gives each its own diskette directories
    // and no files carry over from the case before.
    const std::string suffix = std::to_string(number++);
    diskette_directories.clear();
    if (c.blank_first) diskette("blank" + suffix, {}, false);
    const std::string library_disk = diskette("disk" + suffix, {Electric});
    // Index and copied file are put back to the starting state, or the checks below could pass or
    // fail on what an earlier case left. Nothing has been copied yet in the first case, so the
    // result of the removal is ignored.
    write_file(library_directory + "/INDEX.VSL", original_index);
    std::remove((library_directory + "/" + Electric.name()).c_str());
    const ProgramRun result = run(c.keys);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "libgraft: aborted at the user's answer\n");
    EXPECT_EQ(result.output, AbortedOutput);
    EXPECT_EQ(result.waits().size(), c.waits);
    ASSERT_FALSE(result.pictures.empty());
    EXPECT_EQ(result.pictures.back().row(2), "LIBGRAFT aborted.");
    // The index stays as it was even where the library was already copied, because linked
    // libraries reach the disk only when the installation is ended, not after each diskette.
    EXPECT_EQ(index_now(), original_index);
    // The first diskette's files stay copied when it was copied at all.
    if (c.blank_first) {
      EXPECT_FALSE(file_exists(library_directory + "/" + Electric.name()));
    } else {
      expect_copied(library_disk, Electric);
    }
    expect_installed_files_untouched();
  }
}

// Covers F, C and E in lower case across two diskettes; the lower-case abort keys are a case of
// the test above.
TEST_F(Installation, LowerCaseKeysInstallAStack) {
  const std::string first = diskette("disk1", {Electric});
  const std::string second = diskette("disk2", {Furniture});
  const ProgramRun result = run("f<Enter>ce");
  EXPECT_EQ(result.status, 0) << result.errors;
  expect_check_clean();
  EXPECT_EQ(result.output, CompletedOutput);
  expect_index({Electric, Furniture});
  expect_copied(first, Electric);
  expect_copied(second, Furniture);
}

TEST_F(Installation, IndexThatCannotBeFoundOrLoadedEndsWithItsError) {
  struct Case {
    const char* name;
    std::string index;  // empty: no index file at all
    std::string error_row;
    std::string stderr_line;
  };
  const Case cases[] = {
      {"no index in any slot", "", "       #2 File 'INDEX.VSL' not found with libraries.",
       "libgraft: error #2: File 'INDEX.VSL' not found with libraries. (searched "
       "C:\\VS\\SYMBOLS)\n"},
      {"an index longer than the image is refused", std::string(64002, '\x01'),
       "       #6 Disk error or drive not ready.  Leave Optional Library disk in drive.",
       "libgraft: error #6: Disk error or drive not ready.\n"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    diskette_directories.clear();
    diskette("disk" + std::to_string(number++), {Electric});
    const std::string index_path = library_directory + "/INDEX.VSL";
    // Takes away the index written by SetUp or by the previous case, so that each case decides
    // alone whether a file is there.
    std::remove(index_path.c_str());
    if (!c.index.empty()) write_file(index_path, c.index);
    // The third key, a space, dismisses the error screen. No insert prompt comes before it,
    // because the index is looked up and loaded first.
    const ProgramRun result = run("F<Enter> ");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, c.stderr_line);
    EXPECT_EQ(result.output, AbortedOutput);
    const std::vector<std::string> expected_titles = {MenuTitle, WindowsTitle, ErrorTitle};
    EXPECT_EQ(result.wait_titles(), expected_titles);
    ASSERT_EQ(result.waits().size(), 3u);
    EXPECT_EQ(result.waits()[2].row(12), c.error_row);
    // The run must neither create a missing index nor delete or rewrite a refused one.
    EXPECT_EQ(file_exists(index_path), !c.index.empty());
    if (!c.index.empty()) {
      EXPECT_EQ(read_file(index_path), c.index);
    }
    // The failure comes before any copying, so the library on the diskette must not have arrived.
    EXPECT_FALSE(file_exists(library_directory + "/" + Electric.name()));
  }
}

TEST_F(Installation, CopyFailureOnTheThirdDisketteKeepsEarlierFilesAndEveryIndex) {
  // A second library directory, the typeface directory, holds an index of its own.
  write_file(fixed + "/WINDOWS/WIN.INI",
             "[V&S]\r\nSYMBOLS=C:\\VS\\SYMBOLS\r\nTYPEFACES=C:\\VS\\FONTS\r\n");
  // The second index is smaller and links only library 7. Its 1012 words end at number 1011,
  // exactly that library's last symbol.
  const std::string other_index = index_file(1012, {installed_a}, "   3");
  write_file(fixed + "/VS/FONTS/INDEX.VSL", other_index);
  write_file(fixed + "/VS/FONTS/" + installed_a.name(), installed_a.bytes());
  const std::string first = diskette("disk1", {Electric});
  const std::string second = diskette("disk2", {Plumbing});
  const std::string third = diskette("disk3", {Furniture, Landscape});
  // The third diskette lacks the second file its manifest lists.
  std::remove((third + "/" + Landscape.name()).c_str());
  // Two C keys bring in the second and third diskettes, and the space dismisses the error that the
  // third one causes.
  const ProgramRun result = run("F<Enter>CC ");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "libgraft: error #8: Disk error occured while linking Optional Library diskette.\n");
  EXPECT_EQ(result.output, AbortedOutput);
  const std::vector<std::string> expected_titles = {MenuTitle, WindowsTitle, InsertTitle,
                                                    InsertTitle, ErrorTitle};
  EXPECT_EQ(result.wait_titles(), expected_titles);
  ASSERT_EQ(result.waits().size(), 5u);
  EXPECT_EQ(result.waits()[4].row(12),
            "       #8 Disk error occured while linking Optional Library diskette.");
  // Two diskettes were complete by then, yet neither index may show them: a failure later in the
  // stack discards all linking while the finished copies stay.
  EXPECT_EQ(index_now(), original_index);
  EXPECT_EQ(read_file(fixed + "/VS/FONTS/INDEX.VSL"), other_index);
  expect_copied(first, Electric);
  expect_copied(second, Plumbing);
  EXPECT_FALSE(file_exists(library_directory + "/" + Landscape.name()));
  expect_installed_files_untouched();
}

// A library file whose records lie beyond its end is copied as it is, then fails to link: error
// #11 ends the run as aborted, the copies stay and the index on disk is the one from before.
TEST_F(Installation, LibraryThatCannotBeLinkedEndsTheRunWithErrorEleven) {
  struct Case {
    const char* name;
    // Chooses the damaged library: the last one listed on the first diskette, or the first one
    // listed on the second, so both positions within a manifest are covered.
    bool broken_on_second;
    std::string keys;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {"on the first diskette", false, "F<Enter> ", {MenuTitle, WindowsTitle, ErrorTitle}},
      {"on a further diskette",
       true,
       "F<Enter>C ",
       {MenuTitle, WindowsTitle, InsertTitle, ErrorTitle}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string suffix = std::to_string(number++);
    diskette_directories.clear();
    write_file(library_directory + "/INDEX.VSL", original_index);
    std::vector<std::string> disks;
    disks.push_back(diskette("first" + suffix, {Electric, Plumbing}));
    if (c.broken_on_second) disks.push_back(diskette("second" + suffix, {Furniture, Landscape}));
    const Library& broken = c.broken_on_second ? Furniture : Plumbing;
    // Keeps only the table. Its first entry still says position 103, byte 1030, which is now the
    // end of the file, so every record it names is missing.
    const std::string truncated = broken.bytes().substr(0, 1030);
    // Has to come after diskette(), which writes the intact file under the same name.
    write_file(disks.back() + "/" + broken.name(), truncated);
    const ProgramRun result = run(c.keys);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "libgraft: error #11: Unable to link library into index.\n");
    EXPECT_EQ(result.output, AbortedOutput);
    EXPECT_EQ(result.wait_titles(), c.titles);
    ASSERT_EQ(result.waits().size(), c.titles.size());
    EXPECT_EQ(result.waits().back().row(12),
              "       #11 Unable to link library into index.  Possibly bad disk.");
    EXPECT_EQ(index_now(), original_index);
    EXPECT_EQ(read_file(library_directory + "/" + broken.name()), truncated);
    expect_copied(disks.front(), Electric);
    if (c.broken_on_second) {
      // The first case left a truncated copy of this library on the fixed disk, so this also shows
      // that a later run replaces an existing file.
      expect_copied(disks.front(), Plumbing);
      // Landscape comes after the damaged library in the manifest and is still copied, so a
      // diskette's files are all copied before a link failure ends the run.
      expect_copied(disks.back(), Landscape);
    }
    expect_installed_files_untouched();
  }
}

TEST_F(Installation, LibraryMissingAtDistributionShowsScreenTen) {
  // The index links library 9, whose file is in no library directory.
  const Library lost{9, "Symbol Library #9", symbol_range(1035, 5)};
  // Numbers 1035 to 1039 take the last five words of the 1040. The member is replaced, and not
  // only the file, because expect_index builds its model from it.
  original_index = index_file(1040, {installed_a, installed_b, lost}, "  41");
  write_file(library_directory + "/INDEX.VSL", original_index);
  const std::string first = diskette("disk1", {Electric});
  // E ends the installation and starts the distribution of the index, where the missing library is
  // noticed; the space then dismisses that screen.
  const ProgramRun result = run("F<Enter>E ");
  // The status reports failure although one directory has already received the new index, so a
  // status of 1 does not by itself mean an unchanged index.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "libgraft: error in the index: DLIB9.VSL is linked into it but is in no library "
            "directory\n");
  EXPECT_EQ(result.output, AbortedOutput);
  const std::vector<std::string> expected_titles = {MenuTitle, WindowsTitle, InsertTitle,
                                                    IndexErrorTitle};
  EXPECT_EQ(result.wait_titles(), expected_titles);
  ASSERT_EQ(result.waits().size(), 4u);
  EXPECT_EQ(result.waits()[3].row(8),
            "       named Index.vsl, and a library called DLIB9.VSL is linked into");
  EXPECT_EQ(result.waits()[3].row(16), "                          Press any key to continue");
  // The library directory held the other libraries, so it received the index first.
  expect_index({Electric});
  expect_copied(first, Electric);
}

}  // namespace
