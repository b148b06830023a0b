// The index tools on fixture drives: the listing, the checks against the library files, the
// rebuild, and the directories they work in. Damaged indexes are made as they happen: by a run of
// the program that is aborted, by a file removed, by a file cut short, by a write that reached
// one directory only.

#include "driver/index_tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dos/dos_streams.h"
#include "index_model.h"
#include "install_fixture.h"
#include "program_run.h"
#include "test_support.h"

namespace fx = install_fixture;
namespace im = index_model;

namespace {

using Tool = ExitStatus (*)(DosDrives&, const std::vector<std::string>&, std::ostream&,
                            std::ostream&);

// What a tool wrote and returned.
struct ToolResult {
  ExitStatus status = ExitStatus{-1};  // none until the tool has run
  std::vector<std::string> lines;      // standard output, line by line
  std::string errors;
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs a tool on drive C: = the fixed disk, which is also the current drive.
ToolResult run_tool(Tool tool, const std::string& fixed_disk,
                    const std::vector<std::string>& libraries = {}) {
  TestProgram program(drive_map({{'C', fixed_disk}}), fixed_disk);
  std::ostringstream out;
  std::ostringstream err;
  ToolResult result;
  result.status = tool(*program.drives, libraries, out, err);
  result.lines = split_lines(out.str());
  result.errors = err.str();
  return result;
}

std::vector<std::uint16_t> numbers(std::uint16_t first, std::size_t count) {
  std::vector<std::uint16_t> symbols;
  for (std::size_t i = 0; i < count; ++i) symbols.push_back(static_cast<std::uint16_t>(first + i));
  return symbols;
}

// One library in SYMBOLS and one in TYPE, both linked into the old index that both directories
// hold: everything agrees.
fx::Plan two_libraries() {
  fx::Plan plan;
  plan.installed = {{1, "Optional Library #1", numbers(1010, 12), 1500}};
  plan.elsewhere = {{3, "Symbol #3 & #4", numbers(1000, 10), 1200}};
  return plan;
}

const std::string SymbolsDos = "C:\\VS\\SYMBOLS";
const std::string TypeDos = "C:\\VS\\TYPE";

// The files a laid-out plan holds, with their symbols record by record.
im::LibrarySymbols symbols_of(const fx::Plan& plan) {
  im::LibrarySymbols files;
  for (const auto* group : {&plan.installed, &plan.elsewhere})
    for (const fx::Library& library : *group) files[library.id] = library.symbols;
  return files;
}

// The library files in the two library directories, host path -> bytes.
std::map<std::string, std::string> library_files(const fx::Layout& layout) {
  std::map<std::string, std::string> files;
  for (const std::string& directory : {layout.library_directory, layout.second_directory})
    for (const auto& entry : std::filesystem::directory_iterator(directory))
      if (entry.path().filename() != "INDEX.VSL")
        files[entry.path().string()] = read_file(entry.path().string());
  return files;
}

struct IndexTools : ::testing::Test {
  TempDir root;
};

// A damaged index, how it came about, what the check must name, what the library files are
// afterwards, and where the repair writes.
struct DamageCase {
  const char* name;
  void (*damage)(const fx::Layout&, const fx::Plan&);
  std::vector<std::string> (*expected_lines)(const fx::Layout&);
  im::LibrarySymbols (*files_after)(const fx::Plan&);
  bool writes_type;  // the second directory still holds a library and so receives the index
};

std::vector<std::uint16_t> reversed(std::vector<std::uint16_t> symbols) {
  std::reverse(symbols.begin(), symbols.end());
  return symbols;
}

// Library 1 installed again from a diskette whose file has its records in the other order, and
// the installation aborted at the next prompt: the copy stays, the index does not change.
void reinstall_and_abort(const fx::Layout& layout, const fx::Plan& plan) {
  const std::string diskette = layout.root + "/reinstall";
  fx::Library again = plan.installed[0];
  again.symbols = reversed(again.symbols);
  const std::string name = fx::library_name(again.id);
  write_file(diskette + "/" + name, fx::library_bytes(again, 9));
  write_file(diskette + "/LIBGRAFT.DAT", manifest_line(name, again.description));
  const ProgramRun run =
      run_program(layout.root, diskette,
                  {"--drive", "A=" + diskette, "--drive", "C=" + layout.fixed_disk}, "F<Enter>AY");
  ASSERT_EQ(run.output, "LIBGRAFT aborted.\n") << run.errors;
  ASSERT_EQ(read_file(layout.library_directory + "/" + name), fx::library_bytes(again, 9));
  ASSERT_EQ(read_file(layout.library_directory + "/INDEX.VSL"), layout.old_index);
}

std::vector<std::string> reordered_lines(const fx::Layout&) {
  std::vector<std::string> lines;
  for (int i = 0; i < 12; ++i)
    lines.push_back("symbol " + std::to_string(1010 + i) + ": record " + std::to_string(i) +
                    " of C:\\VS\\SYMBOLS\\DLIB1.VSL holds symbol " + std::to_string(1021 - i));
  return lines;
}

im::LibrarySymbols reordered_files(const fx::Plan& plan) {
  im::LibrarySymbols files = symbols_of(plan);
  files[1] = reversed(files[1]);
  return files;
}

void remove_library(const fx::Layout& layout, const fx::Plan&) {
  std::filesystem::remove(layout.second_directory + "/DLIB3.VSL");
}

std::vector<std::string> removed_lines(const fx::Layout&) {
  return {"library 3: DLIB3.VSL is in no library directory, yet 10 symbols from 1000 point to it"};
}

im::LibrarySymbols removed_files(const fx::Plan& plan) {
  im::LibrarySymbols files = symbols_of(plan);
  files.erase(3);
  return files;
}

// An installer that filled the disk: both copies lost their tail in the middle of word 1005.
void truncate_index(const fx::Layout& layout, const fx::Plan&) {
  for (const std::string& directory : {layout.library_directory, layout.second_directory})
    write_file(directory + "/INDEX.VSL", layout.old_index.substr(0, 2011));
}

std::vector<std::string> truncated_lines(const fx::Layout&) {
  std::vector<std::string> lines = {"C:\\VS\\SYMBOLS\\INDEX.VSL: 2011 bytes, not whole words",
                                    "C:\\VS\\SYMBOLS\\DLIB1.VSL: none of its 12 symbols is in the "
                                    "index"};
  for (int symbol = 1005; symbol < 1010; ++symbol)
    lines.push_back("C:\\VS\\TYPE\\DLIB3.VSL: symbol " + std::to_string(symbol) + " (record " +
                    std::to_string(symbol - 1000) + ") is not in the index");
  return lines;
}

// A distribution that wrote the first directory and failed on the second: that one still holds
// the index of the run before, which had no library 1 and counted 6.
void write_one_copy_only(const fx::Layout& layout, const fx::Plan& plan) {
  fx::Plan before = plan;
  before.installed.clear();
  std::string older = fx::old_index(before, 1100);
  older.replace(29, 4, "   6");
  write_file(layout.second_directory + "/INDEX.VSL", older);
}

std::vector<std::string> differing_lines(const fx::Layout&) {
  return {"C:\\VS\\TYPE\\INDEX.VSL differs from C:\\VS\\SYMBOLS\\INDEX.VSL"};
}

const DamageCase DamageCases[] = {
    {"a library reinstalled in another order, then aborted", reinstall_and_abort, reordered_lines,
     reordered_files, true},
    {"a library file removed", remove_library, removed_lines, removed_files, false},
    {"an index cut short in the middle of a word", truncate_index, truncated_lines, symbols_of,
     true},
    {"two copies that differ", write_one_copy_only, differing_lines, symbols_of, true},
};

TEST_F(IndexTools, CheckNamesEachDamageAndRepairSetsItRight) {
  int number = 0;
  for (const DamageCase& c : DamageCases) {
    SCOPED_TRACE(c.name);
    const std::string case_root = root / ("case" + std::to_string(number++));
    make_directory(case_root);
    const fx::Plan plan = two_libraries();
    const fx::Layout layout = fx::lay_out(plan, case_root);
    ASSERT_EQ(run_tool(check_index, layout.fixed_disk).status, ExitStatus::Completed);
    c.damage(layout, plan);
    if (::testing::Test::HasFatalFailure()) return;

    const ToolResult check = run_tool(check_index, layout.fixed_disk);
    std::vector<std::string> expected = c.expected_lines(layout);
    expected.push_back(std::to_string(expected.size()) +
                       (expected.size() == 1 ? " inconsistency" : " inconsistencies"));
    EXPECT_EQ(check.lines, expected);
    EXPECT_EQ(check.status, ExitStatus::Aborted);

    const std::string old_symbols = read_file(layout.library_directory + "/INDEX.VSL");
    const std::string old_type = read_file(layout.second_directory + "/INDEX.VSL");
    const auto libraries_before = library_files(layout);
    const ToolResult repair = run_tool(repair_index, layout.fixed_disk);
    EXPECT_EQ(repair.status, ExitStatus::Completed) << repair.errors;
    const std::string expected_index = im::repaired_index(old_symbols, c.files_after(plan), "   8");
    EXPECT_EQ(read_file(layout.library_directory + "/INDEX.VSL"), expected_index);
    EXPECT_EQ(read_file(layout.second_directory + "/INDEX.VSL"),
              c.writes_type ? expected_index : old_type);
    EXPECT_EQ(library_files(layout), libraries_before);

    const ToolResult again = run_tool(check_index, layout.fixed_disk);
    EXPECT_EQ(again.status, ExitStatus::Completed);
    EXPECT_EQ(again.lines, std::vector<std::string>{"no inconsistency"});
  }
}

// What the repair says: the library it dropped, each library it linked with its symbols and
// title, each index it wrote.
TEST_F(IndexTools, RepairSaysWhatItDroppedLinkedAndWrote) {
  const fx::Plan plan = two_libraries();
  const fx::Layout layout = fx::lay_out(plan, root.path);
  remove_library(layout, plan);
  const ToolResult repair = run_tool(repair_index, layout.fixed_disk);
  ASSERT_EQ(repair.status, ExitStatus::Completed) << repair.errors;
  // Title 22 of the old header, whose title table the repair keeps.
  std::string title = layout.old_index.substr(300 + 20 * 21, 20);
  title.erase(title.find_last_not_of(' ') + 1);
  const std::vector<std::string> expected = {
      "drop\t3\tDLIB3.VSL",
      "link\tC:\\VS\\SYMBOLS\\DLIB1.VSL\t12\t" + title,
      "index\tC:\\VS\\SYMBOLS\\INDEX.VSL\t2200",
  };
  EXPECT_EQ(repair.lines, expected);
  EXPECT_EQ(repair.errors, "");
}

// Two libraries that hold the same symbol: the one the index links keeps it, whichever id is
// higher, and the check takes the other one's record for a symbol linked elsewhere.
TEST_F(IndexTools, SymbolThatTwoLibrariesHoldStaysWithTheLibraryItIsLinkedTo) {
  fx::Plan plan;
  plan.installed = {{2, "Optional Library #2", {1000, 1001, 1002}, 0},
                    {5, "Optional Library #5", {1002, 1003}, 0}};
  fx::Layout layout = fx::lay_out(plan, root.path);
  // Library 2 was linked last, so symbol 1002 points to its record 2.
  std::string index = layout.old_index;
  im::set_index_word(index, 1002, 2 * 512 + 2);
  for (const std::string& directory : {layout.library_directory, layout.second_directory})
    write_file(directory + "/INDEX.VSL", index);
  EXPECT_EQ(run_tool(check_index, layout.fixed_disk).status, ExitStatus::Completed);
  // Symbol 1003 lost: the repair links it and leaves 1002 where it was.
  im::set_index_word(index, 1003, 0);
  write_file(layout.library_directory + "/INDEX.VSL", index);
  const ToolResult check = run_tool(check_index, layout.fixed_disk);
  EXPECT_EQ(check.lines,
            (std::vector<std::string>{
                "C:\\VS\\SYMBOLS\\DLIB5.VSL: symbol 1003 (record 1) is not in the index",
                "1 inconsistency"}));
  ASSERT_EQ(run_tool(repair_index, layout.fixed_disk).status, ExitStatus::Completed);
  const std::string repaired = read_file(layout.library_directory + "/INDEX.VSL");
  EXPECT_EQ(im::index_word(repaired, 1002), 2 * 512 + 2);
  EXPECT_EQ(im::index_word(repaired, 1003), 5 * 512 + 1);
  EXPECT_EQ(repaired, im::repaired_index(index, symbols_of(plan), "   8"));
}

TEST_F(IndexTools, CheckNamesLibrariesThatCannotBeLinkedAndSymbolsWithoutTitle) {
  fx::Plan plan = two_libraries();
  fx::Layout layout = fx::lay_out(plan, root.path);
  // Library 3's file ends inside its record table: its records lie beyond the end.
  write_file(layout.second_directory + "/DLIB3.VSL",
             fx::library_bytes(plan.elsewhere[0], 5).substr(0, 1030));
  // Library 1 lost its title number.
  std::string index = layout.old_index;
  index[151] = '\0';
  write_file(layout.library_directory + "/INDEX.VSL", index);
  write_file(layout.second_directory + "/INDEX.VSL", index);
  const ToolResult check = run_tool(check_index, layout.fixed_disk);
  const std::vector<std::string> expected = {
      "C:\\VS\\TYPE\\DLIB3.VSL: cannot be linked: record 0 lies outside the file",
      "library 1: DLIB1.VSL has 12 symbols but no title",
      "2 inconsistencies",
  };
  EXPECT_EQ(check.lines, expected);
  EXPECT_EQ(check.status, ExitStatus::Aborted);
  // A file that linking would refuse stops the repair before anything is written.
  const ToolResult repair = run_tool(repair_index, layout.fixed_disk);
  EXPECT_EQ(repair.status, ExitStatus::Aborted);
  EXPECT_EQ(repair.errors,
            "libgraft: C:\\VS\\TYPE\\DLIB3.VSL cannot be linked: record 0 lies outside the file; "
            "every index is left as it was\n");
  EXPECT_EQ(read_file(layout.library_directory + "/INDEX.VSL"), index);
  EXPECT_EQ(read_file(layout.second_directory + "/INDEX.VSL"), index);
}

// An index the program cannot load, longer than the 64000 bytes it holds or shorter than its
// 2000-byte header, is a problem for every tool: the check names it, the listing refuses to
// show what it could load, and the repair refuses to put an index of its own in its place.
TEST_F(IndexTools, AnIndexThatCannotBeLoadedIsNamedAndNeverReplaced) {
  fx::Plan plan = two_libraries();
  const std::string whole = fx::old_index(plan, 1100);
  struct Case {
    const char* name;
    std::string index;
    std::string check_line;
    std::string problem;
  };
  const Case cases[] = {
      {"one word past the 64000 bytes", fx::old_index(plan, 32001),
       "C:\\VS\\SYMBOLS\\INDEX.VSL: 64002 bytes, more than the 64000 the program can load",
       "C:\\VS\\SYMBOLS\\INDEX.VSL is 64002 bytes, longer than the 64000 bytes libgraft loads"},
      {"an empty file", "", "C:\\VS\\SYMBOLS\\INDEX.VSL: 0 bytes, not one whole word",
       "C:\\VS\\SYMBOLS\\INDEX.VSL is 0 bytes, shorter than its 2000-byte header"},
      {"half a header", whole.substr(0, 1000),
       "C:\\VS\\SYMBOLS\\INDEX.VSL: 1000 bytes, shorter than its 2000-byte header",
       "C:\\VS\\SYMBOLS\\INDEX.VSL is 1000 bytes, shorter than its 2000-byte header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_root;
    fx::Layout layout = fx::lay_out(plan, case_root.path);
    for (const std::string& directory : {layout.library_directory, layout.second_directory})
      write_file(directory + "/INDEX.VSL", c.index);

    const ToolResult check = run_tool(check_index, layout.fixed_disk);
    EXPECT_EQ(check.status, ExitStatus::Aborted);
    EXPECT_NE(std::find(check.lines.begin(), check.lines.end(), c.check_line), check.lines.end())
        << ::testing::PrintToString(check.lines);

    const ToolResult list = run_tool(list_index, layout.fixed_disk);
    EXPECT_EQ(list.status, ExitStatus::Aborted);
    EXPECT_TRUE(list.lines.empty()) << ::testing::PrintToString(list.lines);
    EXPECT_EQ(list.errors, "libgraft: " + c.problem + "\n");

    const ToolResult repair = run_tool(repair_index, layout.fixed_disk);
    EXPECT_EQ(repair.status, ExitStatus::Aborted);
    EXPECT_TRUE(repair.lines.empty()) << ::testing::PrintToString(repair.lines);
    EXPECT_EQ(repair.errors, "libgraft: " + c.problem +
                                 ", and libgraft makes no index of its own; every index is left "
                                 "as it was\n");
    EXPECT_EQ(read_file(layout.library_directory + "/INDEX.VSL"), c.index);
    EXPECT_EQ(read_file(layout.second_directory + "/INDEX.VSL"), c.index);
  }
}

// An index whose header is whole but whose symbol words stop early (a copy cut short) is the
// program's to repair: the header stays, and every library file is linked into it again.
TEST_F(IndexTools, AnIndexCutShortBehindItsHeaderIsRepaired) {
  fx::Plan plan = two_libraries();
  fx::Layout layout = fx::lay_out(plan, root.path);
  // The header and five words of symbols, then an odd byte: library 1's symbols are cut off.
  const std::string cut = fx::old_index(plan, 1100).substr(0, 2011);
  for (const std::string& directory : {layout.library_directory, layout.second_directory})
    write_file(directory + "/INDEX.VSL", cut);
  const ToolResult repair = run_tool(repair_index, layout.fixed_disk);
  ASSERT_EQ(repair.status, ExitStatus::Completed) << repair.errors;
  const std::string repaired = read_file(layout.library_directory + "/INDEX.VSL");
  EXPECT_EQ(repaired, im::repaired_index(cut, symbols_of(plan), "   8"));
  EXPECT_EQ(repaired.substr(0, 28), cut.substr(0, 28));
  EXPECT_EQ(run_tool(check_index, layout.fixed_disk).status, ExitStatus::Completed);
}

// The listing of an index whose header the test wrote with the title table of the installation.
TEST_F(IndexTools, ListShowsEachLibraryWithItsTitleAndSymbolsThenTheCounters) {
  std::string index(2 * 1200, '\0');
  index.replace(0, 28, "VELLORA STUDIO       VERSION");
  index.replace(29, 4, "  41");
  index.replace(300, 1020, im::title_table());
  struct Linked {
    int id;
    int title_number;
    std::vector<std::uint16_t> symbols;
  };
  const Linked linked[] = {
      {12, 31, {1100, 1101, 1102, 1103, 1104}},  // a title of all 20 characters
      {2, 22, {1000, 1001, 1150}},
      {7, 0, {1010, 1011}},  // no title
      {20, 20, {1190}},
  };
  for (const Linked& library : linked) {
    index[static_cast<std::size_t>(150 + library.id)] = static_cast<char>(library.title_number);
    for (std::size_t i = 0; i < library.symbols.size(); ++i)
      im::set_index_word(index, library.symbols[i],
                         static_cast<std::uint16_t>(library.id * 512 + static_cast<int>(i)));
  }
  write_file(root / "fixed/LIB/INDEX.VSL", index);
  const ToolResult list = run_tool(list_index, root / "fixed", {"C:\\LIB"});
  const std::vector<std::string> expected = {
      "index\tC:\\LIB\\INDEX.VSL\t2400",
      "library\t2\tDLIB2.VSL\tOptional Library #1\t3",
      "library\t7\tDLIB7.VSL\t\t2",
      "library\t12\tDLIB12.VSL\tOptional Library #10\t5",
      "library\t20\tDLIB20.VSL\tSample Library\t1",
      "counter\t41",
      "highest\t1190",
      "words\t1200",
  };
  EXPECT_EQ(list.lines, expected);
  EXPECT_EQ(list.status, ExitStatus::Completed);
  EXPECT_EQ(list.errors, "");
}

// Where the tools find no library directory or no index, they say so and end with status 2.
TEST_F(IndexTools, NoLibraryDirectoryOrNoIndexIsSaidWithStatusTwo) {
  struct Case {
    const char* name;
    std::string win_ini;  // empty: no WIN.INI
    std::vector<std::string> libraries;
    std::string message;
  };
  const Case cases[] = {
      {"no WIN.INI",
       "",
       {},
       "libgraft: no library directory: there is no C:\\WINDOWS\\WIN.INI (name the directories "
       "with --library)\n"},
      {"no SYMBOLS= in [V&S]",
       "[V&S]\r\nTYPEFACES=C:\\VS\\TYPE\r\n",
       {},
       "libgraft: no library directory: C:\\WINDOWS\\WIN.INI gives no SYMBOLS= in its [V&S] "
       "section (name the directories with --library)\n"},
      {"no index in the directories WIN.INI names",
       "[V&S]\r\nSYMBOLS=C:\\EMPTY\r\n",
       {},
       "libgraft: no INDEX.VSL in the library directories C:\\EMPTY\n"},
      {"no index in the --library directories",
       "",
       {"C:\\EMPTY", "C:\\GONE"},
       "libgraft: no INDEX.VSL in the library directories C:\\EMPTY, C:\\GONE\n"},
      {"five --library directories",
       "",
       {"C:\\A", "C:\\B", "C:\\C", "C:\\D", "C:\\E"},
       "libgraft: at most 4 library directories can be given\n"},
      {"a --library path longer than a slot",
       "",
       {"C:\\" + std::string(60, 'X')},
       "libgraft: the library directory 'C:\\" + std::string(60, 'X') +
           "' is not a DOS path of 1 to 53 characters\n"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fixed = root / ("fixed" + std::to_string(number++));
    make_directory(fixed + "/EMPTY");
    if (!c.win_ini.empty()) write_file(fixed + "/WINDOWS/WIN.INI", c.win_ini);
    for (Tool tool : {list_index, check_index, repair_index}) {
      const ToolResult result = run_tool(tool, fixed, c.libraries);
      EXPECT_EQ(result.status, ExitStatus::Usage);
      EXPECT_EQ(result.errors, c.message);
      EXPECT_TRUE(result.lines.empty());
    }
    EXPECT_EQ(directory_names(fixed + "/EMPTY"), std::vector<std::string>{});
  }
}

// --library directories take the slots in their order: the index comes from the first that
// holds one, and a library in both directories is taken from the index's own.
TEST_F(IndexTools, LibraryPathsAreSearchedInSlotOrderWithTheIndexDirectoryFirst) {
  fx::Plan plan = two_libraries();
  fx::Layout layout = fx::lay_out(plan, root.path);
  // An outdated copy of library 1 in TYPE, listed first: it must not be the one relinked.
  fx::Library outdated = plan.installed[0];
  outdated.symbols = numbers(1500, 3);
  write_file(layout.second_directory + "/DLIB1.VSL", fx::library_bytes(outdated, 1));
  std::filesystem::remove(layout.second_directory + "/INDEX.VSL");
  const std::vector<std::string> libraries = {TypeDos, SymbolsDos};
  EXPECT_EQ(run_tool(check_index, layout.fixed_disk, libraries).status, ExitStatus::Completed);
  ASSERT_EQ(run_tool(repair_index, layout.fixed_disk, libraries).status, ExitStatus::Completed);
  const std::string expected = im::repaired_index(layout.old_index, symbols_of(plan), "   8");
  EXPECT_EQ(read_file(layout.library_directory + "/INDEX.VSL"), expected);
  // TYPE holds library 3, which the index's own directory does not: it receives the index.
  EXPECT_EQ(read_file(layout.second_directory + "/INDEX.VSL"), expected);
}

// A file layer on which one host directory is read-only: nothing can be created, replaced or
// removed in it. (The tests may run as root, whom the permission bits do not stop.)
struct ReadOnlyDirectory : FailingFiles {
  std::string directory;
  bool inside(const std::string& path) const {
    return path.compare(0, directory.size() + 1, directory + "/") == 0;
  }
  FileHandle open(const std::string& path, int flags, unsigned mode) override {
    if (inside(path) && (flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0) return FileHandle();
    return FailingFiles::open(path, flags, mode);
  }
  int rename(const std::string& from, const std::string& to) override {
    if (inside(from) || inside(to)) return -1;
    return FailingFiles::rename(from, to);
  }
  int remove(const std::string& path) override {
    if (inside(path)) return -1;
    return FailingFiles::remove(path);
  }
  // The same directory reached through its handle.
  std::set<DirectoryHandle> handles;
  DirectoryHandle open_directory(const std::string& path) override {
    const DirectoryHandle handle = FailingFiles::open_directory(path);
    if (handle.is_open() && path == directory) handles.insert(handle);
    return handle;
  }
  int close_directory(DirectoryHandle handle) override {
    handles.erase(handle);
    return FailingFiles::close_directory(handle);
  }
  FileHandle open_at(DirectoryHandle at, const std::string& name, int flags,
                     unsigned mode) override {
    if (handles.count(at) != 0 && (flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0) return FileHandle();
    return FailingFiles::open_at(at, name, flags, mode);
  }
  int rename_at(DirectoryHandle at, const std::string& from, const std::string& to) override {
    if (handles.count(at) != 0) return -1;
    return FailingFiles::rename_at(at, from, to);
  }
  int remove_at(DirectoryHandle at, const std::string& name) override {
    if (handles.count(at) != 0) return -1;
    return FailingFiles::remove_at(at, name);
  }
};

TEST_F(IndexTools, RepairIntoAReadOnlyDirectoryFailsAndLeavesEveryIndexAsItWas) {
  for (const bool first_read_only : {true, false}) {
    SCOPED_TRACE(first_read_only ? "the index's own directory" : "the second directory");
    const std::string case_root = root / (first_read_only ? "first" : "second");
    make_directory(case_root);
    const fx::Plan plan = two_libraries();
    const fx::Layout layout = fx::lay_out(plan, case_root);
    write_one_copy_only(layout, plan);
    const std::string old_symbols = read_file(layout.library_directory + "/INDEX.VSL");
    const std::string old_type = read_file(layout.second_directory + "/INDEX.VSL");

    ReadOnlyDirectory files;
    files.directory = first_read_only ? layout.library_directory : layout.second_directory;
    DosDrives drives(files, drive_map({{'C', layout.fixed_disk}}), layout.fixed_disk);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(repair_index(drives, {}, out, err), ExitStatus::Aborted);
    EXPECT_EQ(err.str(), "libgraft: cannot write " + (first_read_only ? SymbolsDos : TypeDos) +
                             "\\INDEX.VSL; every index is left as it was\n");
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(read_file(layout.library_directory + "/INDEX.VSL"), old_symbols);
    EXPECT_EQ(read_file(layout.second_directory + "/INDEX.VSL"), old_type);
    for (const std::string& directory : {layout.library_directory, layout.second_directory})
      for (const std::string& name : directory_names(directory))
        EXPECT_FALSE(is_temporary_name(name)) << directory << "/" << name;
  }
}

// After completed installations by the program itself, nothing is inconsistent, and a repair
// writes what the installation wrote with the counter one further.
TEST_F(IndexTools, CompletedInstallationsCheckCleanAndRepairToTheSameIndex) {
  struct Case {
    const char* name;
    fx::Plan plan;
  };
  const Case cases[] = {
      {"three diskettes", fx::three_diskettes()},
      // Later libraries take over numbers of earlier ones: those are links, not inconsistencies.
      {"127 libraries of 512 symbols", fx::largest_case(6200)},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string case_root = root / ("install" + std::to_string(number++));
    make_directory(case_root);
    const fx::Layout layout = fx::lay_out(c.plan, case_root);
    const ProgramRun run = run_program(case_root, layout.diskettes[0], fx::drive_arguments(layout),
                                       fx::installation_script(layout.diskettes.size()));
    ASSERT_EQ(run.output,
              "Installation and linking of optional libraries completed successfully.\nEnd of "
              "LIBGRAFT.\n")
        << run.errors;
    const std::string installed = read_file(layout.library_directory + "/INDEX.VSL");
    const std::vector<bool> all(c.plan.diskettes.size(), true);
    ASSERT_EQ(installed, fx::new_index(c.plan, layout.old_index, installed.substr(50, 100), all));

    const ToolResult check = run_tool(check_index, layout.fixed_disk);
    EXPECT_EQ(check.lines, std::vector<std::string>{"no inconsistency"});
    EXPECT_EQ(check.status, ExitStatus::Completed);
    ASSERT_EQ(run_tool(repair_index, layout.fixed_disk).status, ExitStatus::Completed);
    std::string expected = installed;
    expected.replace(29, 4, "   9");
    EXPECT_EQ(read_file(layout.library_directory + "/INDEX.VSL"), expected);
  }
}

}  // namespace
