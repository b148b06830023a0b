// The diskette's manifest LIBGRAFT.DAT read into the manifest table.

#include "transfer/manifest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "transfer/paths.h"

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Whether two tables hold the same bytes in every row, stale rows included.
bool same_table(const std::array<ManifestEntry, ManifestRows>& left,
                const std::array<ManifestEntry, ManifestRows>& right) {
  // The fixed-size fields are compared whole, so bytes behind a terminating zero count as well as
  // the visible text.
  for (std::size_t row = 0; row < ManifestRows; ++row)
    if (left[row].name != right[row].name || left[row].description != right[row].description)
      return false;
  return true;
}

// The rows up to the end mark; checks that the end mark is there.
Rows listed_rows(const ProgramState& state) {
  Rows rows;
  for (const ManifestEntry& entry : state.Manifest) {
    // An entry whose name starts with a zero byte is the end mark. Rows behind it are not looked
    // at, so leftovers there do not matter to this helper.
    if (entry.name[0] == 0) return rows;
    rows.emplace_back(text_of(entry.name.data()), text_of(entry.description.data()));
  }
  // ADD_FAILURE does not stop the test, so the rows gathered so far are still returned and the
  // caller's comparison can show them.
  ADD_FAILURE() << "no end mark in the table";
  return rows;
}

// Fills the table with rows that must survive a failed read.
void fill_with(ProgramState& state, const char* name) {
  for (ManifestEntry& entry : state.Manifest) {
    // Both fields are zeroed first, so the copied name ends in a zero byte. The copy has no bound
    // of its own: the name passed in must be shorter than the name field.
    entry.name.fill(0);
    entry.description.fill(0);
    std::copy_n(name, std::strlen(name), entry.name.begin());
  }
  // The last row becomes the end mark, which leaves all rows before it filled. If a reader forgot
  // to set its own end mark, these rows would turn up in listed_rows.
  state.Manifest.back().name[0] = 0;
}

// Gives each test a fresh directory that stands for drive A:, and a program with that drive alone.
// Members are built in order and destroyed in reverse, so root must stay the first: a is made from
// it, and the program goes before the directory object does.
struct ManifestFixture : ::testing::Test {
  TempDir root;
  std::string a = root / "a";
  std::unique_ptr<TestProgram> program;

  // Makes the directory before the program that maps it. No manifest is written here, and the test
  // of a missing manifest relies on that.
  void SetUp() override {
    make_directory(a);
    program = std::make_unique<TestProgram>(drive_map({{'A', a}}), a);
  }
  ProgramState& state() { return *program->state; }
  void put_manifest(const std::string& bytes) { write_file(a + "/LIBGRAFT.DAT", bytes); }
};

// Runs each content through read_manifest on the same program and compares the list up to the end
// mark. The cases pin down where a name ends, what closes a record, which lines are no record and
// what ends the whole list.
TEST_F(ManifestFixture, ReadsRecordsUpToTheEndMark) {
  struct Case {
    const char* name;
    std::string content;
    Rows expected;
  };
  // 43 characters long, so it must be cut: the first 21 are "Optional Library #1 a". The rest of
  // the line has to be skipped, or it would be taken for the next name field.
  const std::string long_description = "Optional Library #1 and then some more text";
  // A line end closes a record even inside the name field: "DLIB1.VSL", three blanks and a line
  // feed give that name with an empty description, and the next record starts right behind the
  // line feed. In the end mark case the literal is split before "e" because a hex escape takes in
  // all hex digits that follow, and "\x1ae" would be one escape.
  const Case cases[] = {
      {"one record with CR LF",
       manifest_line("DLIB101.VSL", "Optional Library #1"),
       {{"DLIB101.VSL", "Optional Library #1"}}},
      {"one record without line end",
       manifest_line("DLIB101.VSL", "Optional Library #1", ""),
       {{"DLIB101.VSL", "Optional Library #1"}}},
      {"line end right after the name field", manifest_line("DLIB1.VSL", ""), {{"DLIB1.VSL", ""}}},
      {"file ends right after the name field",
       manifest_line("DLIB1.VSL", "", ""),
       {{"DLIB1.VSL", ""}}},
      {"name ends at its first blank", manifest_line("MY LIB.VSL", "Title"), {{"MY", "Title"}}},
      {"sixteen characters without a blank",
       manifest_line("ABCDEFGHIJKLMNOP", "Sixteen") + manifest_line("DLIB2.VSL", "Two"),
       {{"ABCDEFGHIJKLMNOP", "Sixteen"}, {"DLIB2.VSL", "Two"}}},
      {"extra empty line is no record",
       manifest_line("DLIB1.VSL", "One") + "\r\n",
       {{"DLIB1.VSL", "One"}}},
      {"zero bytes", "", {}},
      {"line feeds alone",
       manifest_line("DLIB1.VSL", "One", "\n") + manifest_line("DLIB2.VSL", "Two", "\n"),
       {{"DLIB1.VSL", "One"}, {"DLIB2.VSL", "Two"}}},
      {"end mark byte ends the list",
       manifest_line("DLIB1.VSL", "One") + "\x1a" + manifest_line("DLIB2.VSL", "Two"),
       {{"DLIB1.VSL", "One"}}},
      {"end mark byte inside a description",
       manifest_line("DLIB1.VSL",
                     "On\x1a"
                     "e"),
       {{"DLIB1.VSL", "On"}}},
      {"lone carriage return stays in the description",
       manifest_line("DLIB1.VSL", "A\rB"),
       {{"DLIB1.VSL", "A\rB"}}},
      // The end of the file ends a record as a line end does: a short last record without a
      // line end is listed, never dropped.
      {"file ends inside the next name field",
       manifest_line("DLIB1.VSL", "One") + "DLIB2",
       {{"DLIB1.VSL", "One"}, {"DLIB2", ""}}},
      {"last record shorter than its name field, no line end",
       manifest_line("DLIB22.VSL", "Optional Library #1") + "DLIB23.VSL",
       {{"DLIB22.VSL", "Optional Library #1"}, {"DLIB23.VSL", ""}}},
      {"last record of blanks alone, no line end",
       manifest_line("DLIB1.VSL", "One") + "    ",
       {{"DLIB1.VSL", "One"}}},
      {"description of 21 characters kept",
       manifest_line("DLIB1.VSL", "123456789012345678901"),
       {{"DLIB1.VSL", "123456789012345678901"}}},
      {"over-long description cut, next record aligned",
       manifest_line("DLIB1.VSL", long_description) +
           manifest_line("DLIB2.VSL", "Optional Library #2"),
       {{"DLIB1.VSL", long_description.substr(0, 21)}, {"DLIB2.VSL", "Optional Library #2"}}},
      {"line end inside the name field ends the record",
       "DLIB1.VSL\r\n" + manifest_line("DLIB2.VSL", "Two"),
       {{"DLIB1.VSL", ""}, {"DLIB2.VSL", "Two"}}},
      {"line feed alone inside the name field, blanks before it",
       "DLIB1.VSL   \n" + manifest_line("DLIB2.VSL", "Two", "\n"),
       {{"DLIB1.VSL", ""}, {"DLIB2.VSL", "Two"}}},
      {"last record ends inside its name field", "DLIB1.VSL\r\n", {{"DLIB1.VSL", ""}}},
      {"empty lines between and before records are skipped",
       "\r\n\n" + manifest_line("DLIB1.VSL", "One") + "\r\n\r\n" +
           manifest_line("DLIB2.VSL", "Two"),
       {{"DLIB1.VSL", "One"}, {"DLIB2.VSL", "Two"}}},
      {"lines of blanks alone are skipped",
       manifest_line("DLIB1.VSL", "One") + "    \r\n" + std::string(30, ' ') + "\r\n" +
           manifest_line("DLIB2.VSL", "Two"),
       {{"DLIB1.VSL", "One"}, {"DLIB2.VSL", "Two"}}},
      {"a name field of blanks with a description ends the list",
       manifest_line("DLIB1.VSL", "One") + manifest_line("", "No name") +
           manifest_line("DLIB2.VSL", "Two"),
       {{"DLIB1.VSL", "One"}}},
      {"several empty lines at the end",
       manifest_line("DLIB1.VSL", "One") + "\r\n\r\n\n",
       {{"DLIB1.VSL", "One"}}},
      {"name with a path in it is listed as it stands",
       manifest_line("..\\INDEX.VSL", "Bad"),
       {{"..\\INDEX.VSL", "Bad"}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Refilled for each case, so an empty list passes only if the reader has set the end mark in
    // the first row itself.
    fill_with(state(), "STALE.VSL");
    put_manifest(test.content);
    EXPECT_EQ(read_manifest(state(), cp437("A:")), ManifestRead::Read);
    EXPECT_EQ(listed_rows(state()), test.expected);
  }
}

// The manifest reader lists such names unchanged, so the refusal has to come from open_in_dir. The
// test takes names from the table and tries them for writing on C: and for reading on A:.
TEST_F(ManifestFixture, NameWithAPathCannotBeWrittenOutsideTheLibraryDirectory) {
  const std::string c = root / "c";
  write_file(c + "/INDEX.VSL", "outer index");
  make_directory(c + "/LIB");
  // With this file in place, a null result for reading cannot come merely from a missing file.
  write_file(a + "/INDEX.VSL", "from the diskette");
  // The fixture's program knows drive A: alone, so a second one is built with C: added. Both map
  // the same directory a, which is why put_manifest still serves here.
  TestProgram run(drive_map({{'A', a}, {'C', c}}), a);
  put_manifest(manifest_line("..\\INDEX.VSL", "Bad") + manifest_line("C:\\INDEX.VSL", "Bad"));
  ASSERT_EQ(read_manifest(*run.state, cp437("A:")), ManifestRead::Read);
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    const Byte* name = run.state->Manifest[static_cast<std::size_t>(row)].name.data();
    EXPECT_EQ(open_in_dir(run.state->drives, cp437("C:\\LIB"), name, "wb"), nullptr);
    EXPECT_EQ(open_in_dir(run.state->drives, cp437("A:"), name, "rb"), nullptr);
  }
  // Opening with "wb" would have emptied the file, so its old content shows that neither name
  // reached it.
  EXPECT_EQ(read_file(c + "/INDEX.VSL"), "outer index");
  EXPECT_TRUE(directory_names(c + "/LIB").empty());
}

// Goes from three records to one, so the end mark must move up to the second row. The second call
// also shows that a small drive letter is accepted.
TEST_F(ManifestFixture, SecondCallReplacesTheWholeList) {
  put_manifest(manifest_line("DLIB1.VSL", "One") + manifest_line("DLIB2.VSL", "Two") +
               manifest_line("DLIB3.VSL", "Three"));
  ASSERT_EQ(read_manifest(state(), cp437("A:")), ManifestRead::Read);
  put_manifest(manifest_line("DLIB9.VSL", "Nine"));
  ASSERT_EQ(read_manifest(state(), cp437("a:")), ManifestRead::Read);
  EXPECT_EQ(listed_rows(state()), (Rows{{"DLIB9.VSL", "Nine"}}));
}

// Tests both sides of the limit. Blank lines behind record 127 do not count, while a short piece
// such as "DLIB" does, because the end of the file closes it as a record.
TEST_F(ManifestFixture, MoreThan127RecordsAreRefusedAndLeaveTheTable) {
  struct Case {
    const char* name;
    int records;
    std::string tail;  // behind the last record
    bool refused;
  };
  const Case cases[] = {
      {"126 records", 126, "", false},
      {"127 records fill the table", 127, "", false},
      {"127 records and empty lines", 127, "\r\n\r\n    \r\n", false},
      {"127 records and a short last one without a line end", 127, "DLIB", true},
      {"128 records", 128, "", true},
      {"127 records and one ended inside its name field", 127, "DLIB128.VSL\n", true},
      {"200 records", 200, "", true}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::string content;
    Rows expected;
    for (int i = 1; i <= test.records; ++i) {
      const std::string name = "DLIB" + std::to_string(i) + ".VSL";
      const std::string description = "Library " + std::to_string(i);
      content += manifest_line(name, description);
      expected.emplace_back(name, description);
    }
    fill_with(state(), "STALE.VSL");
    // A copy by value, taken before the read, so that a refused manifest can be shown to have
    // changed no byte, not even in the first 127 rows.
    const auto before = state().Manifest;
    put_manifest(content + test.tail);
    if (test.refused) {
      EXPECT_EQ(read_manifest(state(), cp437("A:")), ManifestRead::TooLong);
      EXPECT_TRUE(same_table(before, state().Manifest));
    } else {
      EXPECT_EQ(read_manifest(state(), cp437("A:")), ManifestRead::Read);
      EXPECT_EQ(listed_rows(state()), expected);
    }
  }
}

// Three ways to have no manifest: no file on the drive, a drive that is not mapped, and an empty
// directory text. One comparison at the end covers all three calls.
TEST_F(ManifestFixture, MissingManifestLeavesTheTable) {
  fill_with(state(), "KEPT.VSL");
  const auto before = state().Manifest;
  EXPECT_EQ(read_manifest(state(), cp437("A:")), ManifestRead::Unreadable);
  EXPECT_EQ(read_manifest(state(), cp437("D:")),
            ManifestRead::Unreadable);  // a drive with no diskette
  EXPECT_EQ(read_manifest(state(), cp437("")), ManifestRead::Unreadable);
  EXPECT_TRUE(same_table(before, state().Manifest));
}

TEST_F(ManifestFixture, ReadErrorMeansNoManifestAndLeavesTheTable) {
  // Large enough to take several host reads.
  std::string content;
  Rows full;
  for (int i = 1; i <= 127; ++i) {
    const std::string name = "DLIB" + std::to_string(i) + ".VSL";
    // Descriptions of 40 characters make the file more than 5,000 bytes long, and each is expected
    // back cut to 21.
    content += manifest_line(name, std::string(40, 'd'));
    full.emplace_back(name, std::string(21, 'd'));
  }
  put_manifest(content);
  // Makes the first file call fail, then the second, and so on, until n is past the last call the
  // read makes. That last round meets no failure, must succeed and ends the loop.
  for (long n = 1;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    // A new program for each round keeps an earlier failure from affecting the next.
    TestProgram run(drive_map({{'A', a}}), a);
    fill_with(*run.state, "KEPT.VSL");
    const auto before = run.state->Manifest;
    run.files.fail_call(n);
    const ManifestRead result = read_manifest(*run.state, cp437("A:"));
    // Success is allowed even when a call failed, but then the list must be complete. A list cut
    // short and reported as Read would fail here.
    if (result == ManifestRead::Read) {
      EXPECT_EQ(listed_rows(*run.state), full);
    } else {
      EXPECT_EQ(result, ManifestRead::Unreadable);
      EXPECT_TRUE(same_table(before, run.state->Manifest));
    }
    if (!run.files.failed()) {
      EXPECT_EQ(result, ManifestRead::Read);
      break;
    }
    // Stops the test if the injected failure keeps occurring, since the loop has no bound of its
    // own.
    ASSERT_LT(n, 100);
  }
  // A failing read in particular gives Unreadable.
  TestProgram run(drive_map({{'A', a}}), a);
  fill_with(*run.state, "KEPT.VSL");
  const auto before = run.state->Manifest;
  // The loop above accepts either result for a failed call, so it alone would not show that a
  // failed read is reported. Here all reads fail, and Unreadable is the one result accepted.
  run.files.fail_every(FileCall::Read);
  EXPECT_EQ(read_manifest(*run.state, cp437("A:")), ManifestRead::Unreadable);
  EXPECT_TRUE(same_table(before, run.state->Manifest));
}

}  // namespace
