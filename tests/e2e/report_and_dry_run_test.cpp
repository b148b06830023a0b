// The run report and the dry run, seen from outside: the built program with a key script on
// fixture drives, its report file read back, and the fixture tree compared entry by entry.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "expected_screens.h"
#include "host_tree.h"
#include "install_fixture.h"
#include "program_run.h"
#include "test_support.h"

namespace fx = install_fixture;

namespace {

using expected::AbortedOutput;
using expected::CompletedOutput;
const std::string DryRunLine = "Dry run: nothing was written.\n";
const std::string SymbolsDos = "C:\\VS\\SYMBOLS";
const std::string TypeDos = "C:\\VS\\TYPE";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first two diskettes of the sweeps' installation: two libraries, then one larger than the
// copy buffer; a library of the old index lies in the second directory.
fx::Plan two_diskettes() {
  fx::Plan plan = fx::three_diskettes();
  plan.diskettes.resize(2);
  return plan;
}

// The record of a library file copied from drive A: into the library directory.
std::string copy_record(const fx::Layout& layout, const fx::Library& library) {
  const std::string name = fx::library_name(library.id);
  return "copy\tA:\\" + name + "\t" + SymbolsDos + "\\" + name + "\t" +
         std::to_string(layout.source_files.at(name).size());
}

// The record of a library linked; its title is its description, which the title table holds.
std::string link_record(const fx::Library& library) {
  return "link\t" + fx::library_name(library.id) + "\t" + std::to_string(library.symbols.size()) +
         "\t" + library.description;
}

// The records of a diskette installed whole: its copies, then its links.
std::vector<std::string> diskette_records(const fx::Layout& layout, const fx::Diskette& diskette) {
  std::vector<std::string> records;
  for (const fx::Library& library : diskette.libraries)
    records.push_back(copy_record(layout, library));
  for (const fx::Library& library : diskette.libraries) records.push_back(link_record(library));
  return records;
}

// A fixture laid out in a directory of its own, and a scratch directory beside it for the key
// script, the screens and the report, so that the fixture tree holds nothing else.
struct ReportRun : ::testing::Test {
  fx::ScratchDirectory fixture;
  fx::ScratchDirectory scratch;
  fx::Plan plan = two_diskettes();
  fx::Layout layout;
  std::string report_path = scratch.path + "/report.txt";

  void SetUp() override { layout = fx::lay_out(plan, fixture.path); }

  ProgramRun run(const std::string& keys, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = fx::drive_arguments(layout);
    arguments.insert(arguments.end(), {"--report", report_path});
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return run_program(scratch.path, layout.diskettes[0], arguments, keys);
  }
  std::vector<std::string> report() const { return lines_of(read_file(report_path)); }

  // What a completed installation of both diskettes reports.
  std::vector<std::string> completed_records() const {
    std::vector<std::string> records = diskette_records(layout, plan.diskettes[0]);
    for (const std::string& record : diskette_records(layout, plan.diskettes[1]))
      records.push_back(record);
    const std::size_t index_bytes =
        fx::new_index(plan, layout.old_index, std::string(100, ' '), {true, true}).size();
    // The index's own directory first, then the one that holds library 3.
    records.push_back("index\t" + SymbolsDos + "\\INDEX.VSL\t" + std::to_string(index_bytes));
    records.push_back("index\t" + TypeDos + "\\INDEX.VSL\t" + std::to_string(index_bytes));
    records.push_back("outcome\tcompleted");
    return records;
  }
};

TEST_F(ReportRun, CompletedInstallationReportsEveryCopyLinkAndIndex) {
  const ProgramRun result = run(fx::installation_script(2));
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, CompletedOutput);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(report(), completed_records());
  // The sizes reported are those the files on the fixed disk have.
  EXPECT_EQ(read_file(layout.library_directory + "/DLIB4.VSL").size(), 70000u);
  EXPECT_EQ(read_file(layout.library_directory + "/INDEX.VSL").size(),
            read_file(layout.second_directory + "/INDEX.VSL").size());
}

TEST_F(ReportRun, ReportToStandardOutputFollowsTheOutcome) {
  std::vector<std::string> arguments = fx::drive_arguments(layout);
  arguments.insert(arguments.end(), {"--report", "-"});
  const ProgramRun result =
      run_program(scratch.path, layout.diskettes[0], arguments, fx::installation_script(2));
  ASSERT_EQ(result.status, 0) << result.errors;
  std::vector<std::string> expected = lines_of(CompletedOutput);
  for (const std::string& record : completed_records()) expected.push_back(record);
  EXPECT_EQ(lines_of(result.output), expected);
}

TEST_F(ReportRun, AbortedAndFailedRunsReportWhatWasDoneAndWhy) {
  // The second diskette's manifest lists a file that is not on it: library 4 is copied, and
  // library 7 cannot be opened.
  fx::put_file(layout.diskettes[1] + "/LIBGRAFT.DAT",
               "DLIB4.VSL       Sample Library\r\nDLIB7.VSL       Optional Library #4\r\n");
  struct Case {
    const char* name;
    std::string keys;
    int status;
    std::string output;
    std::string reason;  // the outcome record's, as standard error gives it after "libgraft: "
    std::vector<std::string> records;
  };
  const std::vector<std::string> first = diskette_records(layout, plan.diskettes[0]);
  std::vector<std::string> first_and_copy = first;
  first_and_copy.push_back(copy_record(layout, plan.diskettes[1].libraries[0]));
  const Case cases[] = {
      {"abort at the second prompt", "F<Enter><Enter>AY", 1, AbortedOutput,
       "aborted at the user's answer", first},
      {"error on the second diskette", "F<Enter><Enter>C ", 1, AbortedOutput,
       "error #8: Disk error occured while linking Optional Library diskette.", first_and_copy},
      {"break at the second prompt", "F<Enter><Enter><C-c>", 130, "", "break", first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun result = run(c.keys);
    EXPECT_EQ(result.status, c.status) << result.errors;
    EXPECT_EQ(result.output, c.output);
    // A break says nothing on standard error.
    EXPECT_EQ(result.errors, c.status == 130 ? "" : "libgraft: " + c.reason + "\n");
    std::vector<std::string> expected = c.records;
    expected.push_back("outcome\taborted\t" + c.reason);
    EXPECT_EQ(report(), expected);
  }
}

TEST_F(ReportRun, SpentKeyScriptReportsTheRecordsSoFar) {
  // The insert prompt takes the second Return as no answer and waits again.
  const ProgramRun result = run("F<Enter><Enter>");
  EXPECT_EQ(result.status, 3);
  const std::string reason =
      "the key script ran out at key wait 4: \"INSERT ANOTHER DISKETTE\" waited for a key";
  EXPECT_EQ(result.errors, "libgraft: " + reason + "\n");
  std::vector<std::string> expected = diskette_records(layout, plan.diskettes[0]);
  expected.push_back("outcome\taborted\t" + reason);
  EXPECT_EQ(report(), expected);
}

// The report's file is made before the first screen: one that cannot be made ends the run with
// status 4 before anything is shown or installed.
TEST_F(ReportRun, ReportThatCannotBeWrittenEndsWithStatusFourBeforeAnythingHappens) {
  make_directory(scratch.path + "/a directory");
  const std::string cannot[] = {scratch.path + "/no such directory/report.txt",
                                scratch.path + "/a directory"};
  const char* reasons[] = {"No such file or directory", "Is a directory"};
  for (std::size_t i = 0; i < std::size(cannot); ++i) {
    SCOPED_TRACE(cannot[i]);
    report_path = cannot[i];
    const ProgramRun result = run(fx::installation_script(2));
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors,
              "libgraft: cannot write the report '" + report_path + "': " + reasons[i] + "\n");
    EXPECT_TRUE(result.pictures.empty());
    EXPECT_EQ(read_file(layout.library_directory + "/INDEX.VSL"), layout.old_index);
    EXPECT_EQ(directory_names(layout.library_directory),
              (std::vector<std::string>{"DLIB1.VSL", "INDEX.VSL"}));
  }
}

// What a run showed, printed and reported.
struct SeenRun {
  ProgramRun run;
  std::string report;
};

SeenRun run_for_comparison(const fx::Layout& layout, const std::string& scratch,
                           const std::string& keys, bool dry) {
  std::vector<std::string> arguments = fx::drive_arguments(layout);
  arguments.insert(arguments.end(), {"--report", scratch + "/report.txt"});
  if (dry) arguments.push_back("--dry-run");
  SeenRun seen{run_program(scratch, layout.diskettes[0], arguments, keys), {}};
  seen.report = read_file(scratch + "/report.txt");
  return seen;
}

// The second diskette's manifest lists a library that is not on it.
void second_diskette_lacks_a_file(const fx::Layout& layout) {
  fx::put_file(layout.diskettes[1] + "/LIBGRAFT.DAT",
               "DLIB4.VSL       Sample Library\r\nDLIB7.VSL       Optional Library #4\r\n");
}

// Two copies of one fixture, one for a real run and one for a dry run of the same keys.
struct DryRunComparison {
  fx::ScratchDirectory real_fixture;
  fx::ScratchDirectory dry_fixture;
  fx::ScratchDirectory scratch;
  fx::Plan plan = two_diskettes();
  fx::Layout real_layout = fx::lay_out(plan, real_fixture.path);
  fx::Layout dry_layout = fx::lay_out(plan, dry_fixture.path);

  // Runs the keys for real and dry: the dry run shows, prints, reports and ends as the real one
  // did, adds its line after the outcome, and changes nothing in its tree.
  void expect_dry_run_as_real(const std::string& keys, int status) {
    const tree::Snapshot before = tree::snapshot(dry_layout.root);
    const tree::Snapshot real_before = tree::snapshot(real_layout.root);
    const SeenRun real = run_for_comparison(real_layout, scratch.path, keys, false);
    const SeenRun dry = run_for_comparison(dry_layout, scratch.path, keys, true);
    EXPECT_EQ(real.run.status, status) << real.run.errors;
    EXPECT_EQ(dry.run.status, status) << dry.run.errors;
    EXPECT_EQ(dry.run.errors, real.run.errors);
    EXPECT_EQ(dry.run.output, real.run.output + DryRunLine);
    EXPECT_EQ(dry.report, real.report);
    EXPECT_NE(real.report, "");
    ASSERT_FALSE(real.run.pictures.empty());
    ASSERT_EQ(dry.run.pictures.size(), real.run.pictures.size());
    for (std::size_t p = 0; p < real.run.pictures.size(); ++p) {
      SCOPED_TRACE("picture " + std::to_string(p));
      EXPECT_EQ(dry.run.pictures[p].header, real.run.pictures[p].header);
      EXPECT_EQ(dry.run.pictures[p].rows, real.run.pictures[p].rows);
    }
    EXPECT_EQ(tree::differences(before, tree::snapshot(dry_layout.root)),
              std::vector<std::string>{});
    // The real run did write: the runs compared are runs that change the disk.
    EXPECT_NE(tree::differences(real_before, tree::snapshot(real_layout.root)),
              std::vector<std::string>{});
  }
};

TEST(DryRun, ShowsPrintsAndReportsWhatTheRealRunDoesAndWritesNothing) {
  struct Case {
    const char* name;
    std::string keys;
    int status;
    bool lacking_file;
  };
  const Case cases[] = {
      {"completed", fx::installation_script(2), 0, false},
      {"aborted at the second prompt", "F<Enter><Enter>AY", 1, false},
      {"copy failed on the second diskette", "F<Enter><Enter>C ", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DryRunComparison comparison;
    if (c.lacking_file) {
      second_diskette_lacks_a_file(comparison.real_layout);
      second_diskette_lacks_a_file(comparison.dry_layout);
    }
    comparison.expect_dry_run_as_real(c.keys, c.status);
  }
}

// Makes a directory a read-only file system, which root cannot write either, until it goes.
struct ReadOnlyMount {
  std::string directory;
  bool mounted = false;
  explicit ReadOnlyMount(const std::string& path) : directory(path) {
    const std::string quoted = "'" + path + "'";
    mounted = std::system(("mount --bind " + quoted + " " + quoted + " 2>/dev/null").c_str()) == 0;
    if (mounted &&
        std::system(("mount -o remount,ro,bind " + quoted + " 2>/dev/null").c_str()) != 0) {
      std::system(("umount " + quoted).c_str());
      mounted = false;
    }
  }
  ~ReadOnlyMount() {
    if (mounted) std::system(("umount '" + directory + "'").c_str());
  }
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
};

TEST(DryRun, NeedsNoWritePermissionOnTheFixedDisk) {
  DryRunComparison comparison;
  const ReadOnlyMount read_only(comparison.dry_layout.fixed_disk);
  if (!read_only.mounted) GTEST_SKIP() << "this host cannot make a read-only bind mount";
  // Not even root writes there now.
  const std::string probe = comparison.dry_layout.library_directory + "/probe";
  std::FILE* file = std::fopen(probe.c_str(), "wb");
  if (file != nullptr) std::fclose(file);
  ASSERT_EQ(file, nullptr);
  comparison.expect_dry_run_as_real(fx::installation_script(2), 0);
}

}  // namespace
