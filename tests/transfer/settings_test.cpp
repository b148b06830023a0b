/*
 * Runs the directory set-up against temporary disks, a queue of prepared keys and a screen that
 * can be read back. A first prompt takes the Windows directory, and the [V&S] section of its
 * WIN.INI may fill slots 1 and 2 of LibraryDirectories. If that gives no symbols directory, a
 * second prompt, screen three, offers a default, and slot 0 receives the product directory. The
 * tests queue their keys first, call set_up_directories, then compare the slots, the title on the
 * screen and the keys left over, which tell how many prompts ran.
 */
#include "transfer/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "expected_screens.h"
#include "test_support.h"

namespace {

constexpr KeyCode Return = 0x000D;
// At these prompts Home empties the field: text typed after it replaces the offered path, and
// Return straight after it enters an empty directory.
constexpr KeyCode Home = 0x4700;
// A key left behind the prompts' keys: no prompt may take it.
constexpr KeyCode Sentinel = 0x4400;

const std::string ProductDirectory = "C:\\WINDOWS\\V&S";
const std::string DefaultSymbols = "C:\\WINDOWS\\V&S\\SYMBOLS";

using expected::LibrariesTitle;
using expected::WindowsTitle;

// Takes a state instead of being a member of SettingsRun, because one test below reads the slots
// of programs it builds itself.
std::string slot_text(const ProgramState& state, std::size_t k) {
  return host_chars(state.LibraryDirectories[k].data());
}

// A run with diskette drive A: and fixed disk C:, whose C:\WINDOWS may hold a WIN.INI.
struct SettingsRun {
  TempDir diskette;
  TempDir fixed_disk;
  // Declared after both directories because its drive map is built from their paths.
  TestProgram program{drive_map({{'A', diskette.path}, {'C', fixed_disk.path}})};

  // Only the directory is made. A test that never calls settings_file therefore runs with
  // C:\WINDOWS present and no WIN.INI in it.
  SettingsRun() { make_directory(fixed_disk / "WINDOWS"); }
  void settings_file(const std::string& bytes) {
    write_file(fixed_disk / "WINDOWS/WIN.INI", bytes);
  }
  // Keys only join the queue here; the prompts take them from the front later, so calls to press
  // and type must come in the order of the keystrokes and before the code under test.
  void press(std::initializer_list<KeyCode> keys) {
    for (KeyCode key : keys) program.display.press(key);
  }
  void type(const std::string& text) { program.display.type(text); }
  std::string slot(std::size_t k) const { return slot_text(*program.state, k); }
  // Slots as left by an earlier run, so that emptying them shows.
  void dirty_slots() {
    for (auto& directory : program.state->LibraryDirectories) {
      // The zeros end the text after the one letter, so a slot that is not emptied reads back as
      // "Z".
      directory.fill(0);
      directory[0] = 'Z';
    }
  }
  // The keys that remain in the queue.
  std::vector<KeyCode> keys_left() const {
    return {program.display.keys.begin(), program.display.keys.end()};
  }
};

// Gives a path of exactly the given length, for lengths of 3 or more. The letters follow the
// position, starting with D at index 3, so a shifted or shortened copy differs. They are capitals
// because values are stored in capitals, and the result can then be compared unchanged.
std::string long_value(std::size_t length) {
  std::string value = "D:\\";
  while (value.size() < length) value += static_cast<char>('A' + value.size() % 26);
  return value;
}

// A gtest fixture over one run.
struct SettingsTest : ::testing::Test, SettingsRun {};

}  // namespace

// The rows fix how a line is judged. A bracket ends the section before any key is looked for,
// SYMBOLS= is tried before TYPEFACES=, and a semicolon hides a section name but not a key. Blanks,
// tabs and semicolons before a value are skipped and the next one ends it, so ";;D:\P;Q" gives
// D:\P. An empty value stops the whole scan, whereas one of 54 characters or more is ignored and
// the scan goes on.
TEST(Settings, SettingsFilesGiveTheirSlotsAndScreenThreeOnlyWithoutSymbols) {
  // Only the first 79 characters of a line count. With 74 blanks, [V&S] ends at column 79 and is
  // found. With 71 letters, SYMBOLS= just fits and its value is cut to nothing, which ends the
  // scan; with 75, only SYMB is left, so no key is seen.
  struct Case {
    const char* name;
    std::string contents;
    std::string symbols;    // slot 1 after set_up_directories (Return on every prompt)
    std::string typefaces;  // slot 2
    // Depends on the symbols directory alone: a file that gives only typefaces is still Absent.
    SymbolsSetting result;  // read_windows_settings on C:\WINDOWS
  } cases[] = {
      {"a full file: capitals, comment dropped, leading blank skipped",
       "[windows]\r\nrun=\r\n[V&S]\r\nsymbols=d:\\draw\\sym ; note\r\nTYPEFACES= "
       "d:\\draw\\tf\r\n[ports]\r\n",
       "D:\\DRAW\\SYM", "D:\\DRAW\\TF", SymbolsSetting::Given},
      {"a commented section line starts no section",
       "; [V&S]\nSYMBOLS=D:\\A\n[V&S] ; drawing product\nSYMBOLS=D:\\B\n", "D:\\B", "",
       SymbolsSetting::Given},
      {"a blank before the = hides the key", "[V&S]\nSYMBOLS =D:\\X\n", DefaultSymbols, "",
       SymbolsSetting::Absent},
      {"the key is found inside a longer word", "[V&S]\nMYSYMBOLS=D:\\X\n", "D:\\X", "",
       SymbolsSetting::Given},
      {"a comment sign before the key does not hide it", "[V&S]\n; SYMBOLS=D:\\X\n", "D:\\X", "",
       SymbolsSetting::Given},
      {"a line with SYMBOLS= is not searched for TYPEFACES=",
       "[V&S]\nSYMBOLS=D:\\S TYPEFACES=D:\\T\n", "D:\\S", "", SymbolsSetting::Given},
      {"a bracket in the line ends the section first", "[V&S]\nSYMBOLS=D:\\[X]\n", DefaultSymbols,
       "", SymbolsSetting::Absent},
      {"typefaces alone: the fallback runs and slot 2 keeps its value", "[V&S]\nTYPEFACES=D:\\TF\n",
       DefaultSymbols, "D:\\TF", SymbolsSetting::Absent},
      {"an empty value ends the scan", "[V&S]\nSYMBOLS=\nTYPEFACES=D:\\TF\n", DefaultSymbols, "",
       SymbolsSetting::Absent},
      {"an empty value ends the scan, the earlier value stays",
       "[V&S]\nSYMBOLS=D:\\A\nSYMBOLS= ;\nSYMBOLS=D:\\C\n", "D:\\A", "", SymbolsSetting::Given},
      {"the later line wins", "[V&S]\nSYMBOLS=D:\\A\nSYMBOLS=D:\\B\n", "D:\\B", "",
       SymbolsSetting::Given},
      {"mixed case names and values", "[v&S]\r\nSymbols=e:\\Lib\\Sym\r\nTypeFaces=e:\\Tf\r\n",
       "E:\\LIB\\SYM", "E:\\TF", SymbolsSetting::Given},
      {"CR LF lines give no CR in the value", "[V&S]\r\nSYMBOLS=D:\\A\r\n", "D:\\A", "",
       SymbolsSetting::Given},
      {"a 53-character value fits", "[V&S]\nSYMBOLS=" + long_value(53) + "\n", long_value(53), "",
       SymbolsSetting::Given},
      {"a 54-character value is ignored and the earlier one stays",
       "[V&S]\nSYMBOLS=D:\\A\nSYMBOLS=" + long_value(54) + "\n", "D:\\A", "",
       SymbolsSetting::Given},
      {"after a 54-character value the scan goes on",
       "[V&S]\nSYMBOLS=" + long_value(54) + "\nTYPEFACES=D:\\T\nSYMBOLS=D:\\S\n", "D:\\S", "D:\\T",
       SymbolsSetting::Given},
      {"a 60-character value alone leaves no directory", "[V&S]\nSYMBOLS=" + long_value(60) + "\n",
       DefaultSymbols, "", SymbolsSetting::Absent},
      {"the last line needs no line feed", "[V&S]\nSYMBOLS=D:\\E", "D:\\E", "",
       SymbolsSetting::Given},
      {"a tab in front of the value is skipped", "[V&S]\nSYMBOLS=\tD:\\T\n", "D:\\T", "",
       SymbolsSetting::Given},
      {"a tab ends the value", "[V&S]\nSYMBOLS=D:\\T\t; note\nTYPEFACES= \t D:\\F\t\n", "D:\\T",
       "D:\\F", SymbolsSetting::Given},
      {"a value of tabs alone is empty and ends the scan", "[V&S]\nSYMBOLS=\t\t\nSYMBOLS=D:\\X\n",
       DefaultSymbols, "", SymbolsSetting::Absent},
      {"the token ends at a semicolon", "[V&S]\nSYMBOLS=;;D:\\P;Q\n", "D:\\P", "",
       SymbolsSetting::Given},
      {"a bracket in a comment ends the section", "[V&S]\n; see [x]\nSYMBOLS=D:\\X\n",
       DefaultSymbols, "", SymbolsSetting::Absent},
      {"the rest of the section line is not examined", "[V&S] SYMBOLS=D:\\X\n", DefaultSymbols, "",
       SymbolsSetting::Absent},
      {"no section", "[windows]\nSYMBOLS=D:\\X\n", DefaultSymbols, "", SymbolsSetting::Absent},
      {"an empty file", "", DefaultSymbols, "", SymbolsSetting::Absent},
      {"0x1A ends the file", "[V&S]\n\x1ASYMBOLS=D:\\X\n", DefaultSymbols, "",
       SymbolsSetting::Absent},
      {"the tail of a line of more than 79 characters is skipped",
       "[V&S]\n" + ("SYMBOLS=D:\\A" + std::string(67, ' ')) + "SYMBOLS=D:\\B\n", "D:\\A", "",
       SymbolsSetting::Given},
      {"a section name past column 79 starts no section",
       std::string(79, ';') + "[V&S]\nSYMBOLS=D:\\X\n", DefaultSymbols, "", SymbolsSetting::Absent},
      {"a key past column 79 is not taken",
       "[V&S]\nSYMBOLS=D:\\A\n" + std::string(80, ' ') + "SYMBOLS=D:\\X\n", "D:\\A", "",
       SymbolsSetting::Given},
      {"a bracket past column 79 does not end the section",
       "[V&S]\nSYMBOLS=D:\\A" + std::string(70, ' ') + "[X]\nSYMBOLS=D:\\B\n", "D:\\B", "",
       SymbolsSetting::Given},
      {"the line after a long line is read whole",
       "[V&S]\n" + std::string(200, 'Z') + "\nSYMBOLS=D:\\Y\n", "D:\\Y", "", SymbolsSetting::Given},
      {"a key cut off at 79 characters is not found",
       "[V&S]\n" + std::string(75, 'Z') + "SYMBOLS=D:\\X\n", DefaultSymbols, "",
       SymbolsSetting::Absent},
      {"a value cut off at 79 characters counts as empty",
       "[V&S]\n" + std::string(71, 'Z') + "SYMBOLS=D:\\X\nSYMBOLS=D:\\Y\n", DefaultSymbols, "",
       SymbolsSetting::Absent},
      {"a section line of exactly 79 characters and its line feed",
       std::string(74, ' ') + "[V&S]\nSYMBOLS=D:\\X\n", "D:\\X", "", SymbolsSetting::Given},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SettingsRun run;
      run.settings_file(c.contents);
      run.dirty_slots();
      // The first Return accepts C:\WINDOWS. The second is for screen three and stays in the queue
      // when that screen is not shown.
      run.press({Return, Return, Sentinel});
      set_up_directories(*run.program.state);

      const bool fallback = c.result == SymbolsSetting::Absent;
      // Slot 0 is filled only by the fallback; otherwise it must be emptied, not left with its
      // earlier "Z".
      EXPECT_EQ(run.slot(0), fallback ? ProductDirectory : "");
      EXPECT_EQ(run.slot(1), c.symbols);
      EXPECT_EQ(run.slot(2), c.typefaces);
      EXPECT_EQ(run.slot(3), "");
      EXPECT_EQ(run.program.display.trimmed_row(0), fallback ? LibrariesTitle : WindowsTitle);
      const std::vector<KeyCode> left =
          fallback ? std::vector<KeyCode>{Sentinel} : std::vector<KeyCode>{Return, Sentinel};
      EXPECT_EQ(run.keys_left(), left);
      EXPECT_FALSE(run.program.display.screen.cursor_visible());
    }
    {
      SettingsRun run;
      run.settings_file(c.contents);
      // A fresh run without queued keys: reading the settings by itself must not prompt, which the
      // count of key waits confirms.
      EXPECT_EQ(read_windows_settings(*run.program.state, cp437("C:\\WINDOWS")), c.result);
      EXPECT_EQ(run.program.display.key_waits, 0);
    }
  }
}

TEST_F(SettingsTest, WithoutSettingsFileTheLibraryDirectoryIsOfferedOnScreenThree) {
  dirty_slots();
  press({Return, Return, Sentinel});
  set_up_directories(*program.state);

  EXPECT_EQ(slot(0), ProductDirectory);
  EXPECT_EQ(slot(1), DefaultSymbols);
  EXPECT_EQ(slot(2), "");
  EXPECT_EQ(slot(3), "");
  EXPECT_EQ(program.display.trimmed_row(0), LibrariesTitle);
  // The path has 22 characters and is followed by 30 blanks, so the field between the two border
  // cells is 52 columns wide.
  EXPECT_EQ(program.display.trimmed_row(19),
            std::string(10, ' ') + "\xBA" + DefaultSymbols + std::string(30, ' ') + "\xBA");
  EXPECT_EQ(keys_left(), std::vector<KeyCode>{Sentinel});
}

TEST_F(SettingsTest, TheLibraryDirectoryIsEditedInPlaceOnScreenThree) {
  press({Return, Home});
  type("E:\\LIB");
  press({Return, Sentinel});
  set_up_directories(*program.state);

  // Editing the library directory changes slot 1 only; slot 0 does not follow it to drive E:.
  EXPECT_EQ(slot(0), ProductDirectory);
  EXPECT_EQ(slot(1), "E:\\LIB");
}

TEST_F(SettingsTest, ATypedWindowsDirectoryIsWhereTheSettingsAreRead) {
  // A decoy on C:. If it were read in spite of the typed directory, slot 1 would be
  // C:\FROM\WINDOWS.
  settings_file("[V&S]\nSYMBOLS=C:\\FROM\\WINDOWS\n");
  TempDir other_disk;
  // Mixed case here and lower case in win.ini, while D:\WIN is typed in capitals: the lookup has
  // to ignore case.
  make_directory(other_disk / "Win");

  struct Case {
    const char* name;
    const char* d_settings;  // WIN.INI in D:\WIN, or null for none
    std::string symbols;
    bool screen_three;
  } cases[] = {
      {"no settings file in D:\\WIN: the fallback, slot 0 still on C:", nullptr, DefaultSymbols,
       true},
      {"the settings file in D:\\WIN is the one read", "[v&s]\nsymbols=d:\\lib\n", "D:\\LIB",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's own program has no drive D:, so each row builds one that has.
    TestProgram run{
        drive_map({{'A', diskette.path}, {'C', fixed_disk.path}, {'D', other_disk.path}})};
    // The rows share other_disk, so a file from an earlier row must go. The result is ignored
    // because there may be none.
    std::remove((other_disk / "Win/win.ini").c_str());
    if (c.d_settings != nullptr) write_file(other_disk / "Win/win.ini", c.d_settings);
    run.display.press(Home);
    run.display.type("D:\\WIN");
    run.display.press(Return);
    run.display.press(Return);
    set_up_directories(*run.state);

    EXPECT_EQ(slot_text(*run.state, 0), c.screen_three ? ProductDirectory : "");
    EXPECT_EQ(slot_text(*run.state, 1), c.symbols);
    EXPECT_EQ(slot_text(*run.state, 2), "");
    EXPECT_EQ(run.display.trimmed_row(0), c.screen_three ? LibrariesTitle : WindowsTitle);
  }
}

TEST_F(SettingsTest, AClearedWindowsDirectoryOpensNothing) {
  // Holds a usable symbols directory, so reading it by mistake would skip screen three and change
  // slot 1.
  settings_file("[V&S]\nSYMBOLS=D:\\X\n");
  // Home and the first Return enter an empty Windows directory; the second Return accepts the
  // default on screen three.
  press({Home, Return, Return, Sentinel});
  // Counted only now, because building the program may already have called the host.
  const long calls_before = program.files.calls();
  set_up_directories(*program.state);

  EXPECT_EQ(program.files.calls(), calls_before) << "no file service was asked for anything";
  EXPECT_EQ(slot(0), ProductDirectory);
  EXPECT_EQ(slot(1), DefaultSymbols);
  EXPECT_EQ(program.display.trimmed_row(0), LibrariesTitle);
  EXPECT_EQ(keys_left(), std::vector<KeyCode>{Sentinel});
}

TEST_F(SettingsTest, AReadErrorEndsTheReadingLikeTheEndOfTheFile) {
  settings_file("[V&S]\nSYMBOLS=D:\\X\n");
  // Set before the run, so that the valid SYMBOLS line above is never delivered and the fallback
  // has to step in.
  program.files.fail_every(FileCall::Read);
  press({Return, Return, Sentinel});
  set_up_directories(*program.state);

  // Proves that a read was attempted and failed; without this the fallback could also come from a
  // file that was never read.
  EXPECT_TRUE(program.files.failed());
  EXPECT_EQ(slot(0), ProductDirectory);
  EXPECT_EQ(slot(1), DefaultSymbols);
  EXPECT_EQ(program.display.trimmed_row(0), LibrariesTitle);
}
