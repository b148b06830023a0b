// Whole stacks installed with --unattended, as the built program runs them: the answers it gives
// each screen seen in the pictures it logs, the line for each diskette linked, the lines of the
// error screens, and the same pictures, report and index as a run with the equivalent key
// script. The images are made with mkfs.fat and mtools; the expected index and lines are
// computed from what the test put on the diskettes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "diskette_images.h"
#include "expected_screens.h"
#include "install_fixture.h"
#include "program_run.h"
#include "test_support.h"

namespace fx = install_fixture;
namespace di = diskette_images;

namespace {

constexpr std::int64_t DisketteSeconds = 981173106;
// No unattended run may take longer: it always ends.
constexpr RunBound Bound{60, 0};

using expected::AbortedOutput;
using expected::CompletedOutput;
const std::string DryRunLine = "Dry run: nothing was written.\n";

// "2 library files", "1 library file": a count with its noun.
std::string counted(std::size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The line that says what a diskette of the plan brought, named as it was given.
std::string linked_line(const std::string& name, const fx::Diskette& diskette) {
  std::size_t symbols = 0;
  for (const fx::Library& library : diskette.libraries) symbols += library.symbols.size();
  const std::size_t files = diskette.libraries.size();
  return "A: " + name + ": " + counted(files, "library file", "library files") + " copied, " +
         counted(files, "library", "libraries") + " linked, " +
         counted(symbols, "symbol", "symbols") + "\n";
}

// The three diskettes of the sweeps laid out in directories and as 1.44 MB images, with a
// diskette image that holds no manifest and one whose manifest lists a file it lacks.
struct Unattended : ::testing::Test {
  TempDir root;
  fx::Plan plan = fx::three_diskettes();
  fx::Layout layout;
  std::vector<std::string> images;
  std::string no_manifest;
  std::string file_missing;

  void SetUp() override {
    layout = fx::lay_out(plan, root.path);
    images = di::images_of_diskettes(layout.diskettes, root.path, di::Formats[4], DisketteSeconds);
    ASSERT_EQ(images.size(), 3u);
    make_directory(root / "empty");
    no_manifest = root / "nolib.img";
    ASSERT_TRUE(di::image_of_directory(root / "empty", no_manifest, di::Formats[4], 0));
    // The second diskette's manifest with its one library file gone.
    const std::string lacking = root / "lacking";
    write_file(lacking + "/LIBGRAFT.DAT", read_file(layout.diskettes[1] + "/LIBGRAFT.DAT"));
    file_missing = root / "lacking.img";
    ASSERT_TRUE(di::image_of_directory(lacking, file_missing, di::Formats[4], DisketteSeconds));
  }

  // The arguments that stack the images in A: and give the fixed disk as C:.
  std::vector<std::string> stack(const std::vector<std::string>& diskettes) const {
    std::vector<std::string> arguments;
    for (const std::string& diskette : diskettes)
      arguments.insert(arguments.end(), {"--drive", "A=" + diskette});
    arguments.insert(arguments.end(), {"--drive", "C=" + layout.fixed_disk});
    return arguments;
  }

  // The index a completed installation of the chosen diskettes writes, with the notices the
  // program wrote into it.
  std::string index_after(const std::vector<bool>& installed) const {
    const std::string written = read_file(layout.library_directory + "/INDEX.VSL");
    if (written.size() < 150) return "(no index)";
    return fx::new_index(plan, layout.old_index, written.substr(50, 100), installed);
  }
  std::string index_now() const { return read_file(layout.library_directory + "/INDEX.VSL"); }
};

// Each case: the stack, what the run must print and how it must end, and which diskettes the
// index then links. The answers must follow the screens that really come.
TEST_F(Unattended, EachStackEndsAsTheScreensThatComeMakeIt) {
  struct Case {
    const char* name;
    std::vector<std::string> diskettes;
    std::vector<std::string> more;  // arguments behind the drives
    int status;
    std::string output;
    std::string errors;
    std::vector<bool> installed;  // empty: every index as it was
  };
  const std::string name1 = "diskette1.img", name2 = "diskette2.img", name3 = "diskette3.img";
  const Case cases[] = {
      {"a stack of three images",
       images,
       {},
       0,
       linked_line(name1, plan.diskettes[0]) + linked_line(name2, plan.diskettes[1]) +
           linked_line(name3, plan.diskettes[2]) + CompletedOutput,
       "",
       {true, true, true}},
      {"a drive given once holds one diskette",
       {images[0]},
       {},
       0,
       linked_line(name1, plan.diskettes[0]) + CompletedOutput,
       "",
       {true, false, false}},
      {"a diskette without a manifest in the middle: the next one follows",
       {images[0], no_manifest, images[2]},
       {},
       0,
       linked_line(name1, plan.diskettes[0]) + linked_line(name3, plan.diskettes[2]) +
           CompletedOutput,
       "libgraft: A: nolib.img is not a library diskette\n",
       {true, false, true}},
      {"error #8 in the middle ends the run aborted",
       {images[0], file_missing, images[2]},
       {},
       1,
       linked_line(name1, plan.diskettes[0]) + AbortedOutput,
       "libgraft: error #8: Disk error occured while linking Optional Library diskette.\n",
       {}},
      {"the first diskette no library disk and no other: A, then Y",
       {no_manifest},
       {},
       1,
       AbortedOutput,
       "libgraft: A: nolib.img is not a library diskette\n"
       "libgraft: aborted: drive A: holds no library diskette, and its stack holds no other\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    fx::put_file(layout.library_directory + "/INDEX.VSL", layout.old_index);
    std::vector<std::string> arguments = stack(c.diskettes);
    arguments.insert(arguments.end(), c.more.begin(), c.more.end());
    const ProgramRun run = run_unattended(scratch.path, root.path, arguments, Bound);
    EXPECT_EQ(run.stopped, "");
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.errors, c.errors);
    if (c.installed.empty())
      EXPECT_EQ(index_now(), layout.old_index);
    else
      EXPECT_EQ(index_now(), index_after(c.installed));
  }
  std::printf("unattended stacks: %zu cases, each ended within %d s\n", std::size(cases),
              Bound.seconds);
}

// The same run with a key script that gives the keys the unattended answers give: the same
// pictures at every wait and at the end, the same report and the same outcome; the unattended
// run only adds its line for each diskette linked.
TEST_F(Unattended, ShowsAndReportsWhatTheEquivalentKeyScriptShowsAndReports) {
  struct Case {
    const char* name;
    std::vector<std::string> diskettes;
    std::string keys;
    std::vector<std::string> linked;
  };
  const Case cases[] = {
      {"three diskettes",
       images,
       "F<Enter>CCE",
       {linked_line("diskette1.img", plan.diskettes[0]),
        linked_line("diskette2.img", plan.diskettes[1]),
        linked_line("diskette3.img", plan.diskettes[2])}},
      {"an error screen in the middle",
       {images[0], no_manifest, images[2]},
       "F<Enter>C<Enter>CE",
       {linked_line("diskette1.img", plan.diskettes[0]),
        linked_line("diskette3.img", plan.diskettes[2])}},
      {"no library diskette at all", {no_manifest}, "F<Enter><Enter>AY", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(dry ? "dry run" : "real run");
      TempDir scripted_scratch;
      TempDir unattended_scratch;
      std::vector<std::string> arguments = stack(c.diskettes);
      if (dry) arguments.push_back("--dry-run");
      std::vector<std::string> scripted_arguments = arguments;
      scripted_arguments.insert(scripted_arguments.end(),
                                {"--report", scripted_scratch / "report.txt"});
      arguments.insert(arguments.end(), {"--report", unattended_scratch / "report.txt"});

      fx::put_file(layout.library_directory + "/INDEX.VSL", layout.old_index);
      const ProgramRun scripted = run_program(scripted_scratch.path, root.path, scripted_arguments,
                                              c.keys, LIBGRAFT_BINARY, Bound);
      const std::string scripted_index = index_now();
      fx::put_file(layout.library_directory + "/INDEX.VSL", layout.old_index);
      const ProgramRun unattended =
          run_unattended(unattended_scratch.path, root.path, arguments, Bound);

      EXPECT_EQ(unattended.status, scripted.status);
      ASSERT_EQ(unattended.pictures.size(), scripted.pictures.size());
      for (std::size_t i = 0; i < scripted.pictures.size(); ++i) {
        SCOPED_TRACE(scripted.pictures[i].header);
        EXPECT_EQ(unattended.pictures[i].header, scripted.pictures[i].header);
        EXPECT_EQ(unattended.pictures[i].rows, scripted.pictures[i].rows);
      }
      // The records are the same; an abort gives its own reason, as standard error does (the
      // answers, not the user, aborted where the stack ran out).
      std::string unattended_report = read_file(unattended_scratch / "report.txt");
      std::string scripted_report = read_file(scripted_scratch / "report.txt");
      ASSERT_NE(unattended_report, "");
      const std::string aborted = "outcome\taborted\t";
      for (std::string* report : {&unattended_report, &scripted_report})
        if (const std::size_t at = report->rfind(aborted); at != std::string::npos)
          report->erase(at + aborted.size());
      EXPECT_EQ(unattended_report, scripted_report);
      std::string lines;
      for (const std::string& line : c.linked) lines += line;
      EXPECT_EQ(unattended.output, lines + scripted.output);
      EXPECT_EQ(index_now(), scripted_index);
      if (dry) {
        EXPECT_NE(scripted.output.find(DryRunLine), std::string::npos) << scripted.output;
        EXPECT_EQ(index_now(), layout.old_index);
      }
    }
  }
}

// --windows types its DOS path at the Windows directory prompt: Home clears the field, then the
// path, then Return. A WIN.INI that lies elsewhere than C:\WINDOWS is found only so.
TEST_F(Unattended, WindowsDirectoryGivenIsTypedAtItsPrompt) {
  make_directory(layout.fixed_disk + "/WIN31");
  ASSERT_EQ(std::rename((layout.fixed_disk + "/WINDOWS/WIN.INI").c_str(),
                        (layout.fixed_disk + "/WIN31/WIN.INI").c_str()),
            0);
  TempDir scratch;
  std::vector<std::string> arguments = stack(images);
  arguments.insert(arguments.end(), {"--windows", "C:\\WIN31"});
  const ProgramRun run = run_unattended(scratch.path, root.path, arguments, Bound);
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(index_now(), index_after({true, true, true}));
  // The field at the Enter that accepted it shows the path given.
  bool typed = false;
  for (const ScreenPicture& wait : run.waits())
    typed |= wait.row(19).find("C:\\WIN31") != std::string::npos;
  EXPECT_TRUE(typed);

  // Without it the proposed C:\WINDOWS holds no WIN.INI: the proposed library directory is
  // accepted, holds no index, and #2 names it.
  fx::put_file(layout.library_directory + "/INDEX.VSL", layout.old_index);
  TempDir again;
  const ProgramRun proposed = run_unattended(again.path, root.path, stack(images), Bound);
  EXPECT_EQ(proposed.status, 1);
  EXPECT_EQ(proposed.errors,
            "libgraft: error #2: File 'INDEX.VSL' not found with libraries. (searched "
            "C:\\WINDOWS\\V&S, C:\\WINDOWS\\V&S\\SYMBOLS)\n");
  EXPECT_EQ(index_now(), layout.old_index);
}

TEST_F(Unattended, OptionsThatDoNotGoWithItAreUsageErrors) {
  TempDir scratch;
  write_file(scratch / "keys", "F<Enter>E");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {"with --keys",
       {"--unattended", "--keys", scratch / "keys"},
       "libgraft: --unattended cannot be given with --keys: it answers every screen itself\n"},
      {"with --plain",
       {"--plain", "--unattended"},
       "libgraft: --unattended cannot be given with --plain: it answers every screen itself\n"},
      {"--windows without it",
       {"--windows", "C:\\WIN31"},
       "libgraft: --windows works only with --unattended\n"},
      {"--windows with a host path",
       {"--unattended", "--windows=/home/user/win"},
       "libgraft: --windows takes a DOS path such as C:\\WINDOWS, of at most 52 characters from "
       "'!' to 'z', not '/home/user/win'\n"},
      {"with an index tool",
       {"--check", "--unattended"},
       "libgraft: --check cannot be given with --unattended\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {LIBGRAFT_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const std::vector<std::string> drives = stack(images);
    argv.insert(argv.end(), drives.begin(), drives.end());
    const ProgramRun run = run_command(scratch.path, root.path, argv);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, c.message + "Try 'libgraft --help'.\n");
  }
  EXPECT_EQ(index_now(), layout.old_index);
}

// E before the stack is spent completes as usual, and standard error names the diskettes that
// were never inserted.
TEST_F(Unattended, EndBeforeTheStackIsSpentNamesTheDiskettesNeverInserted) {
  struct Case {
    const char* keys;
    std::vector<bool> installed;
    std::string note;
  };
  const Case cases[] = {
      {"F<Enter>E",
       {true, false, false},
       "libgraft: note: 2 diskettes of drive A: were not inserted: diskette2.img, diskette3.img\n"},
      {"F<Enter>CE",
       {true, true, false},
       "libgraft: note: 1 diskette of drive A: was not inserted: diskette3.img\n"},
      {"F<Enter>CCE", {true, true, true}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    TempDir scratch;
    fx::put_file(layout.library_directory + "/INDEX.VSL", layout.old_index);
    const ProgramRun run = run_program(scratch.path, root.path, stack(images), c.keys);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, CompletedOutput);
    EXPECT_EQ(run.errors, c.note);
    EXPECT_EQ(index_now(), index_after(c.installed));
  }
}

}  // namespace
