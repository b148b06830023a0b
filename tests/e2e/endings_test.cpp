// How a run of the built program ends: its exit status and the line on standard error for every
// way there is (completion, the user's aborts, each error screen that ends a run, the break, a
// spent key script, usage errors), and outputs that cannot be written (a full disk, a pipe whose
// reader has gone) for standard output and the screens file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "expected_screens.h"
#include "install_fixture.h"
#include "test_support.h"

namespace fx = install_fixture;

namespace {

const std::string& Completed = expected::CompletedOutput;
const std::string& Aborted = expected::AbortedOutput;
const std::string TryHelp = "Try 'libgraft --help'.\n";

// Where the program's standard output or its screens file goes.
enum class Sink { File, FullDisk, ClosedPipe };

// One start of the program.
struct Start {
  std::vector<std::string> arguments;
  std::string directory;
  Sink standard_output = Sink::File;
  bool screens_to_closed_pipe = false;  // descriptor 3 is a pipe without a reader
  rlim_t file_size_limit = RLIM_INFINITY;
};

// What the run showed: how it ended and what it printed.
struct Ending {
  int status = -1;  // the exit status, or -1 when a signal ended it
  int signal = 0;
  std::string output;
  std::string errors;
};

// A pipe whose reading end is already closed: every write into it fails.
int pipe_without_reader() {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  ::close(ends[0]);
  return ends[1];
}

// Runs the built program with SIGPIPE at its default, so that a write into a closed pipe would
// kill it were it not ignored by the program itself.
Ending run_libgraft(const TempDir& scratch, const Start& start) {
  const std::string output_path = scratch / "stdout";
  const std::string errors_path = scratch / "stderr";
  std::vector<std::string> argv_text = {LIBGRAFT_BINARY};
  argv_text.insert(argv_text.end(), start.arguments.begin(), start.arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  const int closed_pipe = pipe_without_reader();
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    const rlimit limit = {start.file_size_limit, start.file_size_limit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int out = -1;
    switch (start.standard_output) {
      case Sink::File:
        out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
      case Sink::FullDisk:
        out = ::open("/dev/full", O_WRONLY);
        break;
      case Sink::ClosedPipe:
        out = ::dup(closed_pipe);
        break;
    }
    const int err = ::open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || closed_pipe < 0 || ::chdir(start.directory.c_str()) != 0)
      ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (start.screens_to_closed_pipe) ::dup2(closed_pipe, 3);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(closed_pipe);
  Ending ending;
  int wait_status = 0;
  if (child > 0 && ::waitpid(child, &wait_status, 0) == child) {
    if (WIFEXITED(wait_status)) ending.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) ending.signal = WTERMSIG(wait_status);
  }
  ending.output = read_file(output_path);
  ending.errors = read_file(errors_path);
  return ending;
}

// The three-diskette installation laid out afresh, and a scratch directory for the run.
struct Fixture {
  TempDir scratch;
  TempDir root;
  fx::Plan plan = fx::three_diskettes();
  fx::Layout layout;
  explicit Fixture(std::size_t old_words = 1100)
      : layout(fx::lay_out(plan, root.path, old_words)) {}

  std::string index() const { return read_file(layout.library_directory + "/INDEX.VSL"); }
  // The index a completed installation of all three diskettes writes.
  std::string completed_index() const {
    const std::string written = index();
    if (written.size() < 150) return "(too short: " + std::to_string(written.size()) + ")";
    return fx::new_index(plan, layout.old_index, written.substr(50, 100), {true, true, true});
  }
  // The drives, the key script and the screens file in the scratch directory.
  std::vector<std::string> arguments(const std::string& keys) const {
    write_file(scratch / "keys", keys);
    std::vector<std::string> result = fx::drive_arguments(layout);
    result.insert(result.end(), {"--keys", scratch / "keys", "--screens", scratch / "screens"});
    return result;
  }
};

// Replaces every "@ROOT@" with the fixture's root directory.
std::string with_root(std::string text, const std::string& root) {
  for (std::size_t at = text.find("@ROOT@"); at != std::string::npos; at = text.find("@ROOT@"))
    text.replace(at, 6, root);
  return text;
}

struct EndingCase {
  const char* name;
  std::string keys;  // the key script
  int status;
  std::string errors;  // standard error, "@ROOT@" standing for the fixture's root
  std::string output;
  std::function<void(const fx::Layout&)> prepare = nullptr;
  bool start_outside_the_diskette = false;
  rlim_t file_size_limit = RLIM_INFINITY;
  std::size_t old_words = 1100;
  bool indexes_untouched = true;  // for an abort
};

TEST(RunEndings, EveryEndingHasItsStatusAndItsLineOnStandardError) {
  const EndingCase cases[] = {
      {"completed", "F<Enter>CCE", 0, "", Completed},
      {"aborted at the menu", "AY", 1, "libgraft: aborted at the user's answer\n", Aborted},
      {"aborted at the insert prompt", "F<Enter>CAY", 1, "libgraft: aborted at the user's answer\n",
       Aborted},
      {"aborted at the prompt after screen 11", "F<Enter>xAY", 1,
       "libgraft: aborted at the user's answer\n", Aborted,
       [](const fx::Layout& l) { std::remove((l.diskettes[0] + "/LIBGRAFT.DAT").c_str()); }},
      // The lines of #1 and #2 name what the user gave: why the start drive is none of the
      // diskette drives, and the library directories of WIN.INI that were searched.
      {"error #1: not started from a diskette", "x", 1,
       "libgraft: error #1: LIBGRAFT Must be run from a floppy disk. (started on C:, as the "
       "working directory is on none of the drives given and A: holds no diskette image; start "
       "from inside the first diskette's directory, or give the diskettes as --drive A=...)\n",
       Aborted, nullptr, true},
      {"error #2: no index", "F<Enter>x", 1,
       "libgraft: error #2: File 'INDEX.VSL' not found with libraries. (searched C:\\VS\\SYMBOLS, "
       "C:\\VS\\TYPE)\n",
       Aborted,
       [](const fx::Layout& l) {
         std::remove((l.library_directory + "/INDEX.VSL").c_str());
         std::remove((l.second_directory + "/INDEX.VSL").c_str());
       }},
      {"error #6: an index longer than 64000 bytes", "F<Enter>x", 1,
       "libgraft: error #6: Disk error or drive not ready.\n", Aborted,
       [](const fx::Layout& l) {
         write_file(l.library_directory + "/INDEX.VSL", std::string(64002, '\1'));
       }},
      {"error #8: a listed file missing from the diskette", "F<Enter>x", 1,
       "libgraft: error #8: Disk error occured while linking Optional Library diskette.\n", Aborted,
       [](const fx::Layout& l) { std::remove((l.diskettes[0] + "/DLIB2.VSL").c_str()); }},
      {"error #11: a library that cannot be linked", "F<Enter>x", 1,
       "libgraft: error #11: Unable to link library into index.\n", Aborted,
       // The table of record positions alone: the records lie beyond the file's end.
       [](const fx::Layout& l) {
         const std::string path = l.diskettes[0] + "/DLIB2.VSL";
         write_file(path, read_file(path).substr(0, 1030));
       }},
      // The second diskette's file of 70000 bytes outgrows what the host lets a file hold.
      {"error #13: the destination disk full", "F<Enter>Cx", 1,
       "libgraft: error #13: Destination disk is full.\n", Aborted, nullptr, false, 65536},
      // Every library file fits the limit, the index of 40000 bytes does not: three tries.
      {"error #9: the index cannot be written", "F<Enter>E" + std::string(10, 'x'), 1,
       "libgraft: error #9: Disk error or disk is write protected.\n", Aborted, nullptr, false,
       32768, 20000},
      {"screen 10: a linked library found nowhere", "F<Enter>Ex", 1,
       "libgraft: error in the index: DLIB3.VSL is linked into it but is in no library "
       "directory\n",
       Aborted,
       [](const fx::Layout& l) { std::remove((l.second_directory + "/DLIB3.VSL").c_str()); }, false,
       RLIM_INFINITY, 1100,
       // The library directory's own index is written before the search that fails.
       false},
      {"break in the path field", "F<C-c>", 130, "", ""},
      {"script spent at the menu", "", 3,
       "libgraft: the key script ran out at key wait 1: \"LIBGRAFT INSTALLATION MENU  V1.0T\" "
       "waited for a key\n",
       ""},
      {"script spent at the abort question", "A", 3,
       "libgraft: the key script ran out at key wait 2: \"LIBGRAFT INSTALLATION MENU  V1.0T\" "
       "waited for the answer to \"Are you sure you want to abort (press Y or N)?\"\n",
       ""},
      {"script spent in the path field", "F", 3,
       "libgraft: the key script ran out at key wait 2: \"WINDOWS DIRECTORY FOR LIBGRAFT\" "
       "waited for the path being typed\n",
       ""},
      {"script spent at an error screen", "F<Enter>", 3,
       "libgraft: the key script ran out at key wait 3: \"ERROR DETECTED\" waited for a key\n", "",
       [](const fx::Layout& l) { std::remove((l.diskettes[0] + "/DLIB1.VSL").c_str()); }},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture(c.old_words);
    if (c.prepare) c.prepare(fixture.layout);
    const std::map<std::string, std::string> before = {
        {"index", fixture.index()},
        {"second index", read_file(fixture.layout.second_directory + "/INDEX.VSL")}};
    Start start;
    start.arguments = fixture.arguments(c.keys);
    start.directory =
        c.start_outside_the_diskette ? fixture.root.path : fixture.layout.diskettes[0];
    start.file_size_limit = c.file_size_limit;
    const Ending ending = run_libgraft(fixture.scratch, start);
    EXPECT_EQ(ending.signal, 0);
    EXPECT_EQ(ending.status, c.status);
    EXPECT_EQ(ending.errors, with_root(c.errors, fixture.root.path));
    EXPECT_EQ(ending.output, c.output);
    if (c.status == 0) {
      EXPECT_EQ(fixture.index(), fixture.completed_index());
    } else if (c.indexes_untouched) {
      EXPECT_EQ(fixture.index(), before.at("index"));
      EXPECT_EQ(read_file(fixture.layout.second_directory + "/INDEX.VSL"),
                before.at("second index"));
    }
  }
}

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;  // "@ROOT@" stands for a scratch directory
  int status;
  std::string errors;
};

TEST(RunEndings, UsageErrorsSayWhatIsWrongAndNothingRuns) {
  TempDir root;
  write_file(root / "keys", "AY");
  write_file(root / "plain-file", "");
  const std::string keys = root / "keys";
  const UsageCase cases[] = {
      {"unknown option", {"--fast"}, 2, "libgraft: unknown option '--fast'\n" + TryHelp},
      {"unknown short option", {"-x"}, 2, "libgraft: unknown option '-x'\n" + TryHelp},
      {"an operand after the options end",
       {"--keys", keys, "--", "extra"},
       2,
       "libgraft: unexpected argument 'extra'\n" + TryHelp},
      {"a value missing", {"--keys"}, 2, "libgraft: option '--keys' needs a value\n" + TryHelp},
      {"a drive that does not exist",
       {"--drive", "C=@ROOT@/none", "--keys", keys},
       2,
       "libgraft: --drive C=@ROOT@/none: No such file or directory\n" + TryHelp},
      {"a drive that is a plain file",
       {"--drive=b:=@ROOT@/plain-file", "--keys", keys},
       2,
       "libgraft: --drive B=@ROOT@/plain-file: not a FAT disk image\n" + TryHelp},
      {"an unknown key name",
       {"--keys", "@ROOT@/bad-keys"},
       2,
       "libgraft: unknown key name '<Yes>' in the key script\n" + TryHelp},
      {"no terminal and no key script",
       {},
       2,
       "libgraft: needs a terminal on standard input and output (or --plain for plain lines, "
       "or --keys FILE)\n"},
      {"a screens file that cannot be made",
       {"--keys", keys, "--screens", "@ROOT@/no/screens"},
       4,
       "libgraft: cannot write the screens file '@ROOT@/no/screens': No such file or "
       "directory\n"},
  };
  write_file(root / "bad-keys", "A<Yes>");
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    Start start;
    for (const std::string& argument : c.arguments)
      start.arguments.push_back(with_root(argument, root.path));
    start.directory = root.path;
    const Ending ending = run_libgraft(scratch, start);
    EXPECT_EQ(ending.status, c.status);
    EXPECT_EQ(ending.errors, with_root(c.errors, root.path));
    EXPECT_EQ(ending.output, "");
    // Nothing ran: no screen was logged.
    EXPECT_FALSE(file_exists(root / "no/screens"));
  }
}

TEST(RunEndings, ShortOptionsAndTheEndOfOptions) {
  TempDir scratch;
  const std::string directory = scratch.path;
  Start start{{"-V"}, directory};
  Ending ending = run_libgraft(scratch, start);
  EXPECT_EQ(ending.status, 0);
  EXPECT_EQ(ending.output, "libgraft 1.0\n");
  start.arguments = {"-h"};
  ending = run_libgraft(scratch, start);
  EXPECT_EQ(ending.status, 0);
  EXPECT_EQ(ending.output.rfind("Usage: libgraft [--drive L=PATH]...", 0), 0u) << ending.output;
  for (const char* part : {"--keys FILE", "--screens FILE", "--report FILE", "--dry-run", "--list",
                           "--check", "--repair", "--library DOSPATH", "-h, --help",
                           "-V, --version", "Keys:", "Exit status:", "130", "Examples:"})
    EXPECT_NE(ending.output.find(part), std::string::npos) << part;
  write_file(scratch / "keys", "AY");
  start.arguments = {"--keys=" + (scratch / "keys"), "--"};
  ending = run_libgraft(scratch, start);
  EXPECT_EQ(ending.status, 1);
  EXPECT_EQ(ending.output, Aborted);
}

struct OutputCase {
  const char* name;
  std::string keys;
  Sink standard_output;
  std::string screens;  // the screens file; empty: the scratch directory's
  bool screens_to_closed_pipe;
  int status;
  std::string errors;
  std::string output;
};

TEST(RunEndings, AnOutputThatCannotBeWrittenEndsWithStatusFourAndTheFilesRight) {
  const std::string install = "F<Enter>CCE";
  const OutputCase cases[] = {
      {"standard output on a full disk", install, Sink::FullDisk, "", false, 4,
       "libgraft: cannot write standard output: No space left on device\n", ""},
      {"standard output into a closed pipe", install, Sink::ClosedPipe, "", false, 4,
       "libgraft: cannot write standard output: Broken pipe\n", ""},
      {"the screens file on a full disk", install, Sink::File, "/dev/full", false, 4,
       "libgraft: cannot write the screens file '/dev/full': No space left on device\n", Completed},
      {"the screens file a closed pipe", install, Sink::File, "/dev/fd/3", true, 4,
       "libgraft: cannot write the screens file '/dev/fd/3': Broken pipe\n", Completed},
      {"an aborted run with standard output on a full disk", "AY", Sink::FullDisk, "", false, 4,
       "libgraft: aborted at the user's answer\n"
       "libgraft: cannot write standard output: No space left on device\n",
       ""},
      // A run ended at once keeps the status that says so.
      {"a break with the screens file on a full disk", "<C-c>", Sink::File, "/dev/full", false, 130,
       "libgraft: cannot write the screens file '/dev/full': No space left on device\n", ""},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;
    Start start;
    start.arguments = fixture.arguments(c.keys);
    if (!c.screens.empty()) start.arguments.back() = c.screens;
    start.directory = fixture.layout.diskettes[0];
    start.standard_output = c.standard_output;
    start.screens_to_closed_pipe = c.screens_to_closed_pipe;
    const Ending ending = run_libgraft(fixture.scratch, start);
    EXPECT_EQ(ending.signal, 0);
    EXPECT_EQ(ending.status, c.status);
    EXPECT_EQ(ending.errors, c.errors);
    EXPECT_EQ(ending.output, c.output);
    // The installation's files are what they would have been with every output working.
    if (c.keys == install) {
      EXPECT_EQ(fixture.index(), fixture.completed_index());
      for (const auto& [name, bytes] : fixture.layout.source_files)
        EXPECT_EQ(read_file(fixture.layout.library_directory + "/" + name), bytes) << name;
    } else {
      EXPECT_EQ(fixture.index(), fixture.layout.old_index);
    }
  }
}

TEST(RunEndings, HelpIntoAnOutputThatFailsEndsWithStatusFour) {
  TempDir scratch;
  for (Sink sink : {Sink::FullDisk, Sink::ClosedPipe}) {
    Start start{{"--help"}, scratch.path, sink};
    const Ending ending = run_libgraft(scratch, start);
    EXPECT_EQ(ending.signal, 0);
    EXPECT_EQ(ending.status, 4);
    EXPECT_EQ(ending.errors.rfind("libgraft: cannot write standard output: ", 0), 0u)
        << ending.errors;
  }
}

}  // namespace
