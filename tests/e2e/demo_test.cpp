// scripts/demo: its help, and runs unattended on the sample diskettes.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "little_endian.h"
#include "program_run.h"
#include "shell_text.h"
#include "test_support.h"

namespace {

using shell_text::captured;

// The symbol entries a library file gives: symbol number -> id x 512 + position, read from its
// table of record positions and the symbol number at each record.
void add_entries(const std::string& file, int id, std::map<std::size_t, std::uint16_t>& entries) {
  ASSERT_GE(file.size(), 1030u);
  std::size_t count = 0;
  for (std::size_t i = 1; i < 515 && count == 0; ++i)
    if (word_at(file, 2 * i) == 0) count = i;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t offset = 10u * word_at(file, 2 * i);
    ASSERT_LT(offset + 1, file.size());
    entries[word_at(file, offset)] =
        static_cast<std::uint16_t>(static_cast<std::size_t>(id) * 512 + i);
  }
}

// Every file under the directory with its bytes, by its path below it.
std::map<std::string, std::string> files_below(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), directory).string()] =
          read_file(entry.path().string());
  return files;
}

std::string demo_script() {
  return std::string("'") + LIBGRAFT_SOURCE_DIR + "/scripts/demo'";
}

TEST(Demo, HelpShowsTheUsageAndNothingElse) {
  const shell_text::Captured help = captured(demo_script() + " --help 2>&1");
  const std::string& output = help.output;
  ASSERT_EQ(help.status, 0) << output;
  EXPECT_EQ(output.rfind("Shows the whole installation", 0), 0u) << output;
  EXPECT_NE(output.find("in build/dev/demo/ (DIR/demo with --build-dir DIR)"), std::string::npos)
      << output;
  EXPECT_NE(output.find("  scripts/demo --keys FILE"), std::string::npos) << output;
  // The help ends with its last sentence: no line of the script itself, no comment sign.
  const std::string last_line = "2 also for a wrong argument here.\n";
  ASSERT_GE(output.size(), last_line.size());
  EXPECT_EQ(output.substr(output.size() - last_line.size()), last_line) << output;
  EXPECT_EQ(output.find("set -"), std::string::npos) << output;
  EXPECT_EQ(output.find('#'), std::string::npos) << output;
}

TEST(Demo, ARunThatChangesNothingReportsNone) {
  const std::string build_dir = LIBGRAFT_BUILD_DIR;
  struct Case {
    const char* name;
    const char* keys;
  } cases[] = {{"aborted at the menu", "AY"}, {"the break at the menu", "<C-c>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A build directory of its own, so that the sample lies apart from other runs of the demo.
    TempDir scratch;
    make_directory(scratch / "build");
    for (const char* program : {"libgraft", "make_sample_disks"})
      std::filesystem::create_symlink(build_dir + "/" + program, scratch / "build/" + program);
    write_file(scratch / "keys.txt", c.keys);
    const std::string output =
        captured(demo_script() + " --no-build --build-dir '" + (scratch / "build") + "' --keys '" +
                 (scratch / "keys.txt") + "' </dev/null 2>&1")
            .output;

    EXPECT_NE(output.find("Library files that came from the diskettes into C:\\VELLORA\\SYMBOLS:\n"
                          "  (none)\n"
                          "INDEX.VSL"),
              std::string::npos)
        << output;
    ASSERT_EQ(
        captured("'" + build_dir + "/make_sample_disks' '" + (scratch / "fresh") + "'").status, 0);
    EXPECT_EQ(files_below(scratch / "build/demo/fixed-disk"),
              files_below(scratch / "fresh/fixed-disk"));
  }
}

TEST(Demo, APlainRunIsAnsweredLineByLine) {
  // A build directory of its own, so that the sample lies apart from other runs of the demo.
  TempDir scratch;
  make_directory(scratch / "build");
  const std::string build_dir = LIBGRAFT_BUILD_DIR;
  for (const char* program : {"libgraft", "make_sample_disks"})
    std::filesystem::create_symlink(build_dir + "/" + program, scratch / "build/" + program);
  write_file(scratch / "answers.txt", "F\n\nC\nC\nE\n");
  const shell_text::Captured run =
      captured("TERM=dumb " + demo_script() + " --no-build --build-dir '" + (scratch / "build") +
               "' --plain <'" + (scratch / "answers.txt") + "' 2>&1");
  const std::string& output = run.output;
  ASSERT_EQ(run.status, 0) << output;
  EXPECT_NE(output.find("LIBGRAFT INSTALLATION MENU V1.0T 0001\n"), std::string::npos) << output;
  EXPECT_NE(output.find("path> C:\\WINDOWS\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Installation and linking of optional libraries completed successfully.\n"
                        "End of LIBGRAFT.\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find('\x1B'), std::string::npos) << output;
}

TEST(Demo, UnattendedRunInstallsTheThreeSampleDiskettes) {
  TempDir scratch;
  write_file(scratch / "keys.txt", "F<Enter>\nC\nC\nE\n");
  const std::string build_dir = LIBGRAFT_BUILD_DIR;
  const std::string command = std::string("'") + LIBGRAFT_SOURCE_DIR +
                              "/scripts/demo' --no-build --build-dir '" + build_dir + "' --keys '" +
                              (scratch / "keys.txt") + "' --screens '" + (scratch / "screens.txt") +
                              "' </dev/null 2>&1";
  const shell_text::Captured run = captured(command);
  const std::string& output = run.output;
  ASSERT_EQ(run.status, 0) << output;

  EXPECT_NE(output.find("Installation and linking of optional libraries completed successfully.\n"
                        "End of LIBGRAFT.\n"),
            std::string::npos)
      << output;
  // The screens seen: menu, Windows directory, then the insert prompt once for each diskette.
  const std::vector<ScreenPicture> pictures = parse_pictures(read_file(scratch / "screens.txt"));
  std::vector<std::string> titles;
  for (const ScreenPicture& picture : pictures)
    if (picture.header.rfind("--- wait", 0) == 0) titles.push_back(picture.row(0));
  const std::vector<std::string> expected_titles = {
      "                       LIBGRAFT INSTALLATION MENU  V1.0T                0001",
      "                         WINDOWS DIRECTORY FOR LIBGRAFT                 0002",
      "                           INSERT ANOTHER DISKETTE                      0007",
      "                           INSERT ANOTHER DISKETTE                      0007",
      "                           INSERT ANOTHER DISKETTE                      0007",
  };
  EXPECT_EQ(titles, expected_titles);

  // Every library of the three diskettes is in the library directory with its diskette's bytes,
  // and the index links each symbol of every library file there.
  const std::string demo = build_dir + "/demo";
  const std::string library_directory = demo + "/fixed-disk/VELLORA/SYMBOLS";
  std::map<std::size_t, std::uint16_t> entries;
  add_entries(read_file(library_directory + "/DLIB5.VSL"), 5, entries);  // installed before
  const std::pair<const char*, std::vector<int>> diskettes[] = {
      {"diskette1", {101, 102}}, {"diskette2", {103}}, {"diskette3", {104, 105}}};
  for (const auto& [diskette, ids] : diskettes) {
    const std::string manifest = read_file(demo + "/" + diskette + "/LIBGRAFT.DAT");
    for (int id : ids) {
      const std::string name = "DLIB" + std::to_string(id) + ".VSL";
      SCOPED_TRACE(name);
      EXPECT_NE(manifest.find(name), std::string::npos);
      const std::string source = read_file(demo + "/" + diskette + "/" + name);
      EXPECT_EQ(read_file(library_directory + "/" + name), source);
      add_entries(source, id, entries);
      EXPECT_NE(output.find(name), std::string::npos) << "the report names " << name;
    }
  }
  const std::string index = read_file(library_directory + "/INDEX.VSL");
  ASSERT_GT(index.size(), 2000u);
  for (std::size_t k = 1000; k < index.size() / 2; ++k) {
    const auto expected = entries.find(k);
    ASSERT_EQ(word_at(index, 2 * k), expected == entries.end() ? 0 : expected->second)
        << "symbol " << k;
  }
  EXPECT_EQ(index.size() / 2, entries.rbegin()->first + 1);
  EXPECT_NE(output.find("DLIB104.VSL  Optional Library #4    50 symbols"), std::string::npos)
      << output;
}

TEST(Demo, WithImagesInstallsTheSameFilesAndIndexAsWithDirectories) {
  // Each run in a build directory of its own; the two fixed disks must end alike.
  const std::string build_dir = LIBGRAFT_BUILD_DIR;
  std::map<std::string, std::map<std::string, std::string>> results;
  for (const char* mode : {"", "--images"}) {
    SCOPED_TRACE(mode);
    TempDir scratch;
    make_directory(scratch / "build");
    for (const char* program : {"libgraft", "make_sample_disks"})
      std::filesystem::create_symlink(build_dir + "/" + program, scratch / "build/" + program);
    write_file(scratch / "keys.txt", "F<Enter>\nC\nC\nE\n");
    const shell_text::Captured run =
        captured(demo_script() + " --no-build " + mode + " --build-dir '" + (scratch / "build") +
                 "' --keys '" + (scratch / "keys.txt") + "' </dev/null 2>&1");
    const std::string& output = run.output;
    ASSERT_EQ(run.status, 0) << output;
    EXPECT_NE(output.find("completed successfully"), std::string::npos) << output;
    results[mode] = files_below(scratch / "build/demo/fixed-disk/VELLORA");
    EXPECT_EQ(file_exists(scratch / "build/demo/diskette1.img"), mode[0] != 0);
  }
  // The index's notices hold the date of the run, which may differ between the two runs.
  for (auto& [mode, files] : results) files["SYMBOLS/INDEX.VSL"].replace(50, 100, 100, '.');
  EXPECT_EQ(results[""], results["--images"]);
}

}  // namespace

namespace {

// The demo's sample tool prints its usage for --help and refuses an option it does not know,
// and neither makes a directory of that name.
TEST(Demo, SampleToolHelpPrintsItsUsageAndMakesNothing) {
  TempDir scratch;
  const std::string tool = std::string(LIBGRAFT_BUILD_DIR) + "/make_sample_disks";
  struct Case {
    const char* argument;
    int status;
    bool usage_on_output;
  };
  const Case cases[] = {{"--help", 0, true}, {"-h", 0, true}, {"--samples", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const ProgramRun run = ::run_command(scratch.path, scratch.path, {tool, c.argument});
    EXPECT_EQ(run.status, c.status);
    const std::string& usage = c.usage_on_output ? run.output : run.errors;
    EXPECT_EQ(usage.rfind("usage: make_sample_disks DIR", 0), 0u) << usage;
    EXPECT_NE(usage.find("make_sample_disks --report DIR"), std::string::npos) << usage;
    EXPECT_EQ(directory_names(scratch.path),
              (std::vector<std::string>{"stderr.txt", "stdout.txt"}));
  }
}

}  // namespace
