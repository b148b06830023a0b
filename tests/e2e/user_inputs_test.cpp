// Messages that name what the user gave, seen from outside the built program: the notes on
// drives left out, the lines after errors #1 and #2, the refusals at the start (an image cut
// short, a hard-disk image for A:, a host path for --library), the order of the checks at the
// start, the index tools beside a run that holds a library directory, and a manifest whose last
// record has no line end. Images are made with mkfs.fat, sfdisk and mtools.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "directory_holder.h"
#include "diskette_images.h"
#include "expected_screens.h"
#include "fixed_disk_fixture.h"
#include "holding_process.h"
#include "install_fixture.h"
#include "program_run.h"
#include "test_support.h"

namespace fx = install_fixture;
namespace di = diskette_images;
namespace fd = fixed_disks;

namespace {

constexpr std::int64_t DisketteSeconds = 981173106;
using expected::AbortedOutput;
const std::string Try = "Try 'libgraft --help'.\n";

// The first diskette of the sweeps, as a directory and as a 1.44 MB image, and the fixed disk.
struct UserInputs : ::testing::Test {
  TempDir root;
  fx::Plan plan = [] {
    fx::Plan one = fx::three_diskettes();
    one.diskettes.resize(1);
    return one;
  }();
  fx::Layout layout;
  std::string image;

  void SetUp() override {
    layout = fx::lay_out(plan, root.path);
    image = root / "diskette1.img";
    ASSERT_TRUE(
        di::image_of_directory(layout.diskettes[0], image, di::Formats[4], DisketteSeconds));
    make_directory(root / "scratch");
  }

  ProgramRun run(const std::vector<std::string>& arguments, const std::string& keys,
                 const std::string& directory) {
    return run_program(root / "scratch", directory, arguments, keys);
  }
  ProgramRun command(std::vector<std::string> arguments, const std::string& directory) {
    arguments.insert(arguments.begin(), LIBGRAFT_BINARY);
    return run_command(root / "scratch", directory, arguments);
  }
};

// A drive the run will look on and that was not given is named before the first screen, and
// #2 then names the directories it searched.
TEST_F(UserInputs, ADriveLeftOutIsNotedAndErrorTwoNamesTheDirectoriesSearched) {
  // A WIN.INI whose second library directory lies on D:, which is not given.
  const std::string on_d = root / "on-d";
  write_file(on_d + "/WINDOWS/WIN.INI",
             "[V&S]\r\nSYMBOLS=C:\\VS\\SYMBOLS\r\nTYPEFACES=D:\\VS\\TYPE\r\n");
  make_directory(on_d + "/VS/SYMBOLS");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string keys;
    std::string errors;
  };
  const Case cases[] = {
      // Without WIN.INI the proposed library directory is asked for, and accepted.
      {"C: left out",
       {"--drive", "A=" + image},
       "F<Enter><Enter>x",
       "libgraft: note: C: is not given (--drive C=PATH); WIN.INI and the library directories "
       "on C: cannot be found\n"
       "libgraft: error #2: File 'INDEX.VSL' not found with libraries. (searched "
       "C:\\WINDOWS\\V&S, C:\\WINDOWS\\V&S\\SYMBOLS)\n"},
      {"a library directory's drive left out",
       {"--drive", "A=" + image, "--drive", "C=" + on_d},
       "F<Enter>x",
       "libgraft: note: D: is not given (--drive D=PATH); the library directory D:\\VS\\TYPE "
       "cannot be found\n"
       "libgraft: error #2: File 'INDEX.VSL' not found with libraries. (searched "
       "C:\\VS\\SYMBOLS, D:\\VS\\TYPE)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun result = run(c.arguments, c.keys, root.path);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, AbortedOutput);
    EXPECT_EQ(result.errors, c.errors);
  }
  // Nothing is noted when every drive the settings name is given.
  const ProgramRun given =
      run({"--drive", "A=" + image, "--drive", "C=" + layout.fixed_disk}, "AY", root.path);
  EXPECT_EQ(given.errors, "libgraft: aborted at the user's answer\n");
}

// Started inside the fixed disk's directory with the diskettes given as images, the run is on
// C:, and the line after #1 says so and why.
TEST_F(UserInputs, ErrorOneSaysWhichDriveTheRunStartedOnAndWhy) {
  const ProgramRun result = run({"--drive", "A=" + image, "--drive", "C=" + layout.fixed_disk}, "x",
                                layout.library_directory);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "libgraft: error #1: LIBGRAFT Must be run from a floppy disk. (started on C:, the "
            "directory drive holding the working directory; with the diskettes as images in A:, "
            "start outside the directories given)\n");
  const ProgramRun directories =
      run({"--drive", "A=" + layout.diskettes[0], "--drive", "C=" + layout.fixed_disk}, "x",
          layout.fixed_disk);
  EXPECT_EQ(directories.errors,
            "libgraft: error #1: LIBGRAFT Must be run from a floppy disk. (started on C:, the "
            "directory drive holding the working directory; give the diskettes as --drive "
            "A=...)\n");
}

// What the user gave that cannot be used is refused at the start for what it is, with status 2,
// before any screen.
TEST_F(UserInputs, InputsThatCannotBeUsedAreRefusedAtTheStartForWhatTheyAre) {
  const std::string cut = root / "cut.img";
  write_file(cut, read_file(image).substr(0, 20000));
  const std::string hard_disk = root / "hdd.img";
  ASSERT_TRUE(fd::make_disk(hard_disk, fd::Fat16Mbr));
  const std::string superfloppy = root / "super.img";
  ASSERT_TRUE(fd::make_disk(superfloppy, fd::Superfloppy));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {"a diskette image cut short",
       {"--drive", "A=" + cut, "--drive", "C=" + layout.fixed_disk},
       cut + " is cut short: 20000 of 1474560 bytes"},
      {"a hard-disk image for A:",
       {"--drive", "A=" + hard_disk, "--drive", "C=" + layout.fixed_disk},
       hard_disk + " is a hard-disk image: A: and B: take diskette images"},
      {"a hard disk without partitions for B:",
       {"--drive", "B=" + superfloppy, "--drive", "C=" + layout.fixed_disk},
       superfloppy + " is a hard-disk image: A: and B: take diskette images"},
      {"a hard-disk image cut short for C:",
       {"--drive", "A=" + image, "--drive", "C=" + hard_disk + ".cut"},
       hard_disk + ".cut is cut short: 4194304 of " +
           std::to_string(std::uint64_t{fd::Fat16Mbr.megabytes} << 20) + " bytes"},
  };
  write_file(hard_disk + ".cut", read_file(hard_disk).substr(0, 4u << 20));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun result = run(c.arguments, "F<Enter>E", root.path);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "libgraft: " + c.message + "\n" + Try);
    EXPECT_TRUE(result.pictures.empty());
  }
  // --library with a host path, even one that holds the index, asks for a DOS path.
  const ProgramRun library = command(
      {"--list", "--library", layout.library_directory, "--drive", "C=" + layout.fixed_disk},
      root.path);
  EXPECT_EQ(library.status, 2);
  EXPECT_EQ(library.errors, "libgraft: --library takes a DOS path such as C:\\VS\\SYMBOLS, not '" +
                                layout.library_directory + "'\n" + Try);
  EXPECT_EQ(read_file(layout.library_directory + "/INDEX.VSL"), layout.old_index);
}

// The checks at the start come in their order: the drives (2), the locks and holders (1), then
// the outputs (4). A run refused before the outputs makes no report file.
TEST_F(UserInputs, TheChecksAtTheStartComeInTheirOrderAndARefusedRunWritesNoReport) {
  fx::Layout in_image = layout;
  ASSERT_TRUE(
      fixed_disk_fixture::move_fixed_disk_into_image(in_image, root / "disk.img", fd::Fat16Mbr));
  const std::string image_before = read_file(in_image.fixed_disk);
  const std::string cut = root / "cut.img";
  write_file(cut, read_file(image).substr(0, 20000));
  const std::string report = root / "scratch/report.txt";
  const std::string unwritable_report = root / "no such directory/report.txt";

  HoldingProcess holder(in_image.fixed_disk, HoldBy::Reading);
  ASSERT_GT(holder.pid, 0) << "no process came to hold the image";
  struct Case {
    const char* name;
    std::string diskette;
    std::string report;
    int status;
  };
  const Case cases[] = {
      {"an image cut short before the held fixed disk", cut, report, 2},
      {"the held fixed disk before a report that cannot be made", image, unwritable_report, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(report.c_str());
    const ProgramRun result = run(
        {"--drive", "A=" + c.diskette, "--drive", "C=" + in_image.fixed_disk, "--report", c.report},
        "F<Enter>E", root.path);
    EXPECT_EQ(result.status, c.status) << result.errors;
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(result.pictures.empty());
    EXPECT_FALSE(file_exists(report));
    EXPECT_FALSE(file_exists(unwritable_report));
  }
  holder.end();
  EXPECT_EQ(read_file(in_image.fixed_disk), image_before);
  // Once the image is free, the report that cannot be made is the reason: status 4, nothing
  // shown or written.
  const ProgramRun free_image = run({"--drive", "A=" + image, "--drive", "C=" + in_image.fixed_disk,
                                     "--report", unwritable_report},
                                    "F<Enter>E", root.path);
  EXPECT_EQ(free_image.status, 4);
  EXPECT_TRUE(free_image.pictures.empty());
  EXPECT_EQ(read_file(in_image.fixed_disk), image_before);
  // So is a screens file that cannot be opened: status 4 before the first screen.
  make_directory(root / "screens-directory");
  const ProgramRun screens =
      command({"--drive", "A=" + image, "--drive", "C=" + in_image.fixed_disk, "--keys",
               "/dev/null", "--screens", root / "screens-directory"},
              root.path);
  EXPECT_EQ(screens.status, 4);
  EXPECT_EQ(screens.output, "");
  EXPECT_NE(screens.errors.find(root / "screens-directory"), std::string::npos) << screens.errors;
  EXPECT_EQ(read_file(in_image.fixed_disk), image_before);
}

// The index tools beside a run that holds a library directory say that it is in use, instead
// of judging or rewriting what that run has half made.
TEST_F(UserInputs, IndexToolsBesideARunThatHoldsTheDirectoryNameIt) {
  DirectoryHolder holder(layout.library_directory);
  ASSERT_TRUE(holder.wait_until_held());
  // The half-made state of the other run: a library copied, the index not yet written.
  write_file(layout.library_directory + "/DLIB2.VSL", layout.source_files.at("DLIB2.VSL"));
  for (const char* tool : {"--list", "--check", "--repair"}) {
    SCOPED_TRACE(tool);
    const ProgramRun result = command({tool, "--drive", "C=" + layout.fixed_disk}, root.path);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "libgraft: C:\\VS\\SYMBOLS is in use by another run of libgraft\n");
  }
  EXPECT_EQ(read_file(layout.library_directory + "/INDEX.VSL"), layout.old_index);
  holder.release();
  const ProgramRun free_check =
      command({"--check", "--drive", "C=" + layout.fixed_disk}, root.path);
  EXPECT_EQ(free_check.status, 1);
  EXPECT_NE(free_check.output.find("DLIB2.VSL"), std::string::npos) << free_check.output;
}

// --list on an index one word longer than the program loads says so with status 1, instead of
// listing the words it could load.
TEST_F(UserInputs, ListOfAnIndexLongerThanTheProgramLoadsIsAProblem) {
  write_file(layout.library_directory + "/INDEX.VSL", fx::old_index(plan, 32001));
  const ProgramRun result = command({"--list", "--drive", "C=" + layout.fixed_disk}, root.path);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors,
            "libgraft: C:\\VS\\SYMBOLS\\INDEX.VSL is 64002 bytes, longer than the 64000 bytes "
            "libgraft loads\n");
  write_file(layout.library_directory + "/INDEX.VSL", "");
  const ProgramRun repair = command({"--repair", "--drive", "C=" + layout.fixed_disk}, root.path);
  EXPECT_EQ(repair.status, 1);
  EXPECT_EQ(repair.errors,
            "libgraft: C:\\VS\\SYMBOLS\\INDEX.VSL is 0 bytes, shorter than its 2000-byte header, "
            "and libgraft makes no index of its own; every index is left as it was\n");
  EXPECT_EQ(read_file(layout.library_directory + "/INDEX.VSL"), "");
}

// A manifest whose last record is shorter than its name field and has no line end installs
// that record too, as it would with a line end.
TEST_F(UserInputs, AManifestsLastRecordWithoutALineEndIsInstalled) {
  fx::Plan two = plan;
  std::string manifest = read_file(layout.diskettes[0] + "/LIBGRAFT.DAT");
  // The last record's name alone, without its description or line end.
  const std::size_t last = manifest.rfind("DLIB");
  manifest.erase(manifest.find(' ', last));
  write_file(layout.diskettes[0] + "/LIBGRAFT.DAT", manifest);
  two.diskettes[0].libraries.back().description = "";
  const ProgramRun result = run(fx::drive_arguments(layout), "F<Enter>E", layout.diskettes[0]);
  EXPECT_EQ(result.status, 0) << result.errors;
  for (const fx::Library& library : plan.diskettes[0].libraries) {
    const std::string name = fx::library_name(library.id);
    EXPECT_EQ(read_file(layout.library_directory + "/" + name), layout.source_files.at(name))
        << name;
  }
  const std::string written = read_file(layout.library_directory + "/INDEX.VSL");
  ASSERT_GE(written.size(), 150u);
  EXPECT_EQ(written, fx::new_index(two, layout.old_index, written.substr(50, 100), {true}));
}

}  // namespace
