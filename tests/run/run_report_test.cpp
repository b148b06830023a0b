// The run report: its records and outcome line as bytes, to a file or standard output, and an
// output that cannot be written reported as such.

#include "run/run_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "test_support.h"

namespace {

// Standard output sent to a file (or device) while the object lives.
struct OutputTo {
  int kept = -1;
  explicit OutputTo(const std::string& path) {
    std::fflush(stdout);
    kept = ::dup(STDOUT_FILENO);
    const int target = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(target, STDOUT_FILENO);
    ::close(target);
  }
  ~OutputTo() {
    std::fflush(stdout);
    std::clearerr(stdout);
    ::dup2(kept, STDOUT_FILENO);
    ::close(kept);
  }
};

// A two-library run that ended with error #13 while the second diskette was copied.
RunReport aborted_run() {
  RunReport report;
  report.add_copy(cp437("A:\\DLIB1.VSL"), cp437("C:\\VS\\LIB\\DLIB1.VSL"), 40000);
  // A title with a code page 437 letter, and a tab and a line end taken from a diskette.
  report.add_link(cp437("DLIB1.VSL"), 312, cp437("Caf\x82 Plans\x09\x0D\x0A"));
  report.add_copy(cp437("B:\\dlib12.vsl"), cp437("C:\\VS\\LIB\\dlib12.vsl"), 0);
  report.end_aborted("libgraft: error #13\tDestination disk is full.");
  return report;
}

// The same written out by hand: UTF-8, one record a line, glyphs for the control bytes.
const std::string AbortedText =
    "copy\tA:\\DLIB1.VSL\tC:\\VS\\LIB\\DLIB1.VSL\t40000\n"
    "link\tDLIB1.VSL\t312\tCaf\xC3\xA9 Plans\xE2\x97\x8B\xE2\x99\xAA\xE2\x97\x99\n"
    "copy\tB:\\dlib12.vsl\tC:\\VS\\LIB\\dlib12.vsl\t0\n"
    "outcome\taborted\tlibgraft: error #13 Destination disk is full.\n";

TEST(RunReport, RecordsAndOutcomeWrittenAsBytes) {
  struct Case {
    const char* name;
    RunReport report;
    std::string expected;
  };
  RunReport completed;
  completed.add_copy(cp437("A:\\DLIB3.VSL"), cp437("D:\\LIB\\DLIB3.VSL"), 5);
  completed.add_link(cp437("DLIB3.VSL"), 0, cp437(""));
  completed.add_index(cp437("D:\\LIB\\INDEX.VSL"), 2002);
  completed.add_index(cp437("D:\\FONTS\\INDEX.VSL"), 2002);
  completed.end_completed();
  RunReport broken;
  broken.add_copy(cp437("A:\\DLIB1.VSL"), cp437("C:\\LIB\\DLIB1.VSL"), 7);
  const Case cases[] = {
      {"an aborted run", aborted_run(), AbortedText},
      {"a completed run", completed,
       "copy\tA:\\DLIB3.VSL\tD:\\LIB\\DLIB3.VSL\t5\n"
       "link\tDLIB3.VSL\t0\t\n"
       "index\tD:\\LIB\\INDEX.VSL\t2002\n"
       "index\tD:\\FONTS\\INDEX.VSL\t2002\n"
       "outcome\tcompleted\n"},
      {"a run aborted before anything was done",
       [] {
         RunReport report;
         report.end_aborted("");
         return report;
       }(),
       "outcome\taborted\n"},
      {"a run that never ended: the records so far", broken,
       "copy\tA:\\DLIB1.VSL\tC:\\LIB\\DLIB1.VSL\t7\noutcome\taborted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const std::string path = temp / "report.txt";
    write_file(path, "an older report that is longer than the new one, to be replaced whole");
    std::string error;
    ASSERT_TRUE(write_run_report(c.report, path, error)) << error;
    EXPECT_EQ(read_file(path), c.expected);
    EXPECT_EQ(error, "");
  }
}

TEST(RunReport, StandardOutputGetsTheReportAfterWhatCameBefore) {
  TempDir temp;
  const std::string path = temp / "out.txt";
  std::string error;
  bool written = false;
  {
    OutputTo redirect(path);
    std::fputs("LIBGRAFT aborted.\n", stdout);
    written = write_run_report(aborted_run(), "-", error);
  }
  EXPECT_TRUE(written) << error;
  EXPECT_EQ(read_file(path), "LIBGRAFT aborted.\n" + AbortedText);
}

TEST(RunReport, OutputThatCannotBeWrittenIsAFailure) {
  std::string error;
  EXPECT_FALSE(write_run_report(aborted_run(), "/dev/full", error));
  EXPECT_EQ(error, "libgraft: cannot write the report '/dev/full': No space left on device");

  TempDir temp;
  error.clear();
  EXPECT_FALSE(write_run_report(aborted_run(), temp / "no/such/dir/report.txt", error));
  EXPECT_EQ(error, "libgraft: cannot write the report '" + (temp / "no/such/dir/report.txt") +
                       "': No such file or directory");

  error.clear();
  bool written = true;
  {
    OutputTo redirect("/dev/full");
    written = write_run_report(aborted_run(), "-", error);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(error, "libgraft: cannot write the report to standard output: No space left on device");
}

}  // namespace
