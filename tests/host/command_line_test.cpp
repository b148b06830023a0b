/*
 * Checks how arguments become a CommandLine, and then whether the drive paths in it can be
 * mounted. The two steps are separate: parsing takes paths that do not exist or are plain files,
 * and check_drive_path (one drive) and check_drive_paths (the whole map) look at the disk.
 * Accepted lines are compared field by field, while refused ones come from a table and must give a
 * one-line message with a given text in it. Drives are numbered from 0 for A: to 25 for Z:, and
 * each has a stack of paths in the order they were given.
 */
#include "host/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fat_images.h"
#include "fixed_disks.h"
#include "test_support.h"

namespace {

// Parses the arguments after a program name.
bool parse(std::vector<const char*> arguments, CommandLine& line, std::string& error) {
  // The parser expects an argv with the program name in front, so the arguments under test start
  // at index 1. The vector is taken by value, so this insert leaves a table row passed in by the
  // caller unchanged.
  arguments.insert(arguments.begin(), "libgraft");
  return parse_command_line(static_cast<int>(arguments.size()), arguments.data(), line, error);
}

using Stack = std::vector<std::string>;

TEST(CommandLine, NothingGivenLeavesEveryDriveUnmapped) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(parse({}, line, error));
  for (const auto& stack : line.drives.directories) EXPECT_TRUE(stack.empty());
  EXPECT_FALSE(line.has_keys);
  EXPECT_FALSE(line.has_screens);
  EXPECT_FALSE(line.help);
  EXPECT_FALSE(line.version);
}

TEST(CommandLine, DriveLettersInEveryForm) {
  CommandLine line;
  std::string error;
  // The letter may be small or capital, the colon behind it may be left out, and the value may
  // follow in the next argument or after an equals sign. The two paths for A: are apart on the
  // line and still end up in one stack, first given first.
  ASSERT_TRUE(
      parse({"--drive", "a=/disk1", "--drive", "C:=/fixed", "--drive=z:=rel/dir", "--drive",
             "A=/disk2", "--drive", "b=/b1", "--drive", "B:=/b2", "--drive", "d=/has=equals"},
            line, error))
      << error;
  EXPECT_EQ(line.drives.directories[0], (Stack{"/disk1", "/disk2"}));
  EXPECT_EQ(line.drives.directories[1], (Stack{"/b1", "/b2"}));
  EXPECT_EQ(line.drives.directories[2], (Stack{"/fixed"}));
  // The path starts behind the first equals sign after the letter, so "d=/has=equals" keeps its
  // second one.
  EXPECT_EQ(line.drives.directories[3], (Stack{"/has=equals"}));
  // A relative path stays as typed; parsing does not make it absolute.
  EXPECT_EQ(line.drives.directories[25], (Stack{"rel/dir"}));
  EXPECT_TRUE(line.drives.directories[4].empty());
}

TEST(CommandLine, KeysScreensHelpAndVersion) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(parse({"--keys", "-", "--screens=out.txt", "--help", "--version"}, line, error));
  EXPECT_TRUE(line.has_keys);
  // A lone dash is stored like any other file name, and the separate flag tells whether the option
  // was given.
  EXPECT_EQ(line.keys_file, "-");
  EXPECT_TRUE(line.has_screens);
  EXPECT_EQ(line.screens_file, "out.txt");
  EXPECT_TRUE(line.help);
  EXPECT_TRUE(line.version);
}

TEST(CommandLine, ShortOptionsAndTheEndOfTheOptions) {
  CommandLine line;
  std::string error;
  // The help and version options do not end the parsing: --keys=k behind them is still taken. A
  // closing "--" with nothing after it is accepted, whereas an argument behind it is an error, as
  // the table of usage errors shows.
  ASSERT_TRUE(parse({"-h", "-V", "--keys=k", "--"}, line, error)) << error;
  EXPECT_TRUE(line.help);
  EXPECT_TRUE(line.version);
  EXPECT_EQ(line.keys_file, "k");
}

TEST(CommandLine, ReportDryRunAndTheIndexTools) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(parse({"--report=-", "--dry-run", "--keys", "k"}, line, error)) << error;
  EXPECT_TRUE(line.has_report);
  EXPECT_EQ(line.report_file, "-");
  EXPECT_TRUE(line.dry_run);
  // A report and a dry run are accepted here because no index tool is chosen; together with a tool
  // they are refused.
  EXPECT_EQ(line.tool, IndexTool::None);

  struct Tool {
    const char* option;
    IndexTool tool;
  };
  for (const Tool& t : {Tool{"--list", IndexTool::List}, Tool{"--check", IndexTool::Check},
                        Tool{"--repair", IndexTool::Repair}}) {
    SCOPED_TRACE(t.option);
    CommandLine tool_line;
    // The tool option stands at both ends of the line: giving the same tool twice is allowed,
    // giving two different ones is not. The libraries add up in the order given, in either form of
    // the option.
    ASSERT_TRUE(parse({t.option, "--library", "C:\\VS\\SYMBOLS", "--drive", "C=/fixed",
                       "--library=D:\\LIB", t.option},
                      tool_line, error))
        << error;
    EXPECT_EQ(tool_line.tool, t.tool);
    EXPECT_EQ(tool_line.libraries, (Stack{"C:\\VS\\SYMBOLS", "D:\\LIB"}));
    EXPECT_FALSE(tool_line.has_report);
    EXPECT_FALSE(tool_line.dry_run);
  }
}

// One command line that must be refused. The last field is a piece of text that the message has to
// contain, not the whole message.
struct UsageError {
  const char* name;
  std::vector<const char*> arguments;
  const char* message_names;
};

// A: and B: take several paths, but a second one for C: or Z: is an error, even when the letters
// differ in case: "C=/one" and "c:=/two" both mean C:. Behind "--" even "-h" counts as an operand.
// Five libraries are one more than the limit of four.
const UsageError USAGE_ERRORS[] = {
    {"unknown option", {"--colour"}, "--colour"},
    {"single dash", {"-k", "x"}, "-k"},
    {"stray argument", {"extra"}, "extra"},
    {"keys without a value", {"--keys"}, "--keys"},
    {"screens without a value", {"--keys", "k", "--screens"}, "--screens"},
    {"drive without a value", {"--drive"}, "--drive"},
    {"empty keys file name", {"--keys="}, "--keys"},
    {"drive without a directory", {"--drive", "A="}, "A="},
    {"drive without an equals sign", {"--drive", "A:/dir"}, "A:/dir"},
    {"drive letter out of range", {"--drive", "1=/dir"}, "1=/dir"},
    {"two letters", {"--drive", "AB=/dir"}, "AB=/dir"},
    {"no letter", {"--drive", "=/dir"}, "=/dir"},
    {"C: given twice", {"--drive", "C=/one", "--drive", "c:=/two"}, "C:"},
    {"Z: given twice", {"--drive", "z=/one", "--drive", "Z=/two"}, "Z:"},
    {"help with a value", {"--help=yes"}, "--help"},
    {"operand after the end of the options", {"--", "extra"}, "extra"},
    {"a short option behind the end of the options", {"--", "-h"}, "-h"},
    {"short options run together", {"-hV"}, "-hV"},
    {"report without a value", {"--report"}, "--report"},
    {"empty report file name", {"--report="}, "--report"},
    {"dry run with a value", {"--dry-run=yes"}, "--dry-run"},
    {"check with a value", {"--check=all"}, "--check"},
    {"two index tools", {"--list", "--repair"}, "only one of --list, --check and --repair"},
    {"a tool with keys", {"--check", "--keys", "k"}, "--check cannot be given with --keys"},
    {"a tool with screens", {"--screens=s", "--list"}, "--list cannot be given with --screens"},
    {"a tool with a report",
     {"--repair", "--report", "r"},
     "--repair cannot be given with --report"},
    {"a tool in a dry run", {"--dry-run", "--repair"}, "--repair cannot be given with --dry-run"},
    {"library without a tool", {"--library", "C:\\VS"}, "--library works only with"},
    {"library without a value", {"--check", "--library"}, "--library"},
    {"empty library", {"--check", "--library="}, "--library"},
    {"five libraries",
     {"--check", "--library=C:\\1", "--library=C:\\2", "--library=C:\\3", "--library=C:\\4",
      "--library=C:\\5"},
     "at most 4"},
};

TEST(CommandLine, UsageErrorsNameTheProblemOnOneLine) {
  for (const UsageError& c : USAGE_ERRORS) {
    SCOPED_TRACE(c.name);
    CommandLine line;
    std::string error;
    EXPECT_FALSE(parse(c.arguments, line, error));
    EXPECT_NE(error.find(c.message_names), std::string::npos) << error;
    // The message must hold no line break at all, not even one at its end.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(DrivePaths, OnlyDirectoriesThatExistCanBeMounted) {
  TempDir directory;
  write_file(directory / "file", "");
  make_directory(directory / "disk");
  // The link's target is a directory, so the check has to follow symbolic links to accept it.
  ASSERT_EQ(::symlink((directory / "disk").c_str(), (directory / "link").c_str()), 0);
  struct Case {
    const char* name;
    std::string path;
    bool usable;
    const char* problem;
  };
  // A missing path and a path that runs through a plain file give the system's own reasons. A
  // plain file does exist, so it is judged as a disk image instead. For a usable path the problem
  // text must stay empty.
  const Case cases[] = {
      {"a directory", directory / "disk", true, ""},
      {"a link to a directory", directory / "link", true, ""},
      {"a missing path", directory / "none", false, "No such file or directory"},
      {"a plain file", directory / "file", false, "not a FAT disk image"},
      {"a path through a plain file", directory / "file/disk", false, "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string problem;
    EXPECT_EQ(check_drive_path(0, c.path, problem), c.usable);
    EXPECT_EQ(problem, c.problem);
  }
  // A diskette image is taken for A: and B: only: every other drive may be written. A
  // hard-disk image is taken for any drive.
  const std::string image = directory / "disk.img";
  ASSERT_TRUE(fat_images::make_image(image, 720, ""));
  std::string problem;
  // Drive 1 is B: and drive 2 is C:, so the same image is accepted here and refused on the next
  // call.
  EXPECT_TRUE(check_drive_path(1, image, problem)) << problem;
  EXPECT_FALSE(check_drive_path(2, image, problem));
  EXPECT_EQ(problem,
            "a diskette image: only A: and B: take diskette images (read only), so give C: as a "
            "directory or a hard-disk image");
  const std::string hard_disk = directory / "hard.img";
  ASSERT_TRUE(fixed_disks::make_disk(hard_disk, fixed_disks::Fat16Mbr));
  for (int drive : {0, 2, 25}) {
    // The text still holds the refusal for C: from above, which would otherwise be printed with a
    // failure here.
    problem.clear();
    EXPECT_TRUE(check_drive_path(drive, hard_disk, problem)) << drive << ": " << problem;
  }

  // The map is checked drive by drive; the message names the first bad one.
  CommandLine line;
  std::string error;
  // The slash binds tighter than the plus, so the path is joined first and "A=" is put in front of
  // the result.
  const std::string first = "A=" + directory / "disk";
  const std::string second = "a=" + directory / "file";
  ASSERT_TRUE(parse({"--drive", first.c_str(), "--drive", second.c_str()}, line, error));
  EXPECT_FALSE(check_drive_paths(line.drives, error));
  // The first path of A: is usable, so the check must go on to the second one in the same stack.
  // The message writes the drive as "A=" although "a=" was typed.
  EXPECT_EQ(error, "--drive A=" + directory / "file" + ": not a FAT disk image");
}

}  // namespace
