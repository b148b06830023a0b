/*
 * Checks how arguments turn into a CommandLine and how the drive map inside it is then judged
 * against what is on the disk. The parser tests go through parse and look at the fields it sets or
 * at the error text. The path tests make real directories, links, disk images and, where the
 * machine allows, a loop device, then ask check_drive_path about one path or check_drive_paths
 * about a whole map. Parsing itself never needs the paths to exist, so a map is always parsed
 * first and checked second.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fat_images.h"
#include "fixed_disks.h"
#include "test_support.h"

namespace {

// Parses the arguments after a program name.
bool parse(std::vector<const char*> arguments, CommandLine& line, std::string& error) {
  // The parser takes index 0 as the program name, so without this insert the first real argument
  // would be skipped. The vector came by value, so the caller's list is untouched: {"--keys", "k"}
  // is parsed with a count of 3.
  arguments.insert(arguments.begin(), "libgraft");
  return parse_command_line(static_cast<int>(arguments.size()), arguments.data(), line, error);
}

using Stack = std::vector<std::string>;

// A bare program name is a valid command line, so parsing succeeds and the drive stacks and the
// flags checked here keep their empty or false state.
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

// The index into directories is the letter's distance from A in either case, so "a" gives 0 and
// "z:" gives 25. The colon after the letter is optional, and the value may be the next argument or
// follow "--drive=".
TEST(CommandLine, DriveLettersInEveryForm) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(
      parse({"--drive", "a=/disk1", "--drive", "C:=/fixed", "--drive=z:=rel/dir", "--drive",
             "A=/disk2", "--drive", "b=/b1", "--drive", "B:=/b2", "--drive", "d=/has=equals"},
            line, error))
      << error;
  // A: and B: take several directories. They stack in the order given, even with other drives in
  // between: A:'s two come from the first and the fourth option.
  EXPECT_EQ(line.drives.directories[0], (Stack{"/disk1", "/disk2"}));
  EXPECT_EQ(line.drives.directories[1], (Stack{"/b1", "/b2"}));
  EXPECT_EQ(line.drives.directories[2], (Stack{"/fixed"}));
  // Only the first equals sign separates letter and path, so "d=/has=equals" keeps the second one
  // in the path.
  EXPECT_EQ(line.drives.directories[3], (Stack{"/has=equals"}));
  // A relative path is stored as typed; parsing does not make it absolute.
  EXPECT_EQ(line.drives.directories[25], (Stack{"rel/dir"}));
  EXPECT_TRUE(line.drives.directories[4].empty());
}

TEST(CommandLine, KeysScreensHelpAndVersion) {
  CommandLine line;
  std::string error;
  // The lone "-" is taken as the value of --keys, not as an option. Neither --help nor --version
  // ends the parsing or makes it fail; they only set their flags beside the rest.
  ASSERT_TRUE(parse({"--keys", "-", "--screens=out.txt", "--help", "--version"}, line, error));
  EXPECT_TRUE(line.has_keys);
  EXPECT_EQ(line.keys_file, "-");
  EXPECT_TRUE(line.has_screens);
  EXPECT_EQ(line.screens_file, "out.txt");
  EXPECT_TRUE(line.help);
  EXPECT_TRUE(line.version);
}

TEST(CommandLine, PlainLinesGoWithTheScreensTheReportAndTheDryRun) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(parse({}, line, error));
  // Read before the second parse into the same object, so the later true value can only come from
  // --plain.
  EXPECT_FALSE(line.plain);
  ASSERT_TRUE(parse({"--screens", "s", "--plain", "--report=-", "--dry-run"}, line, error))
      << error;
  EXPECT_TRUE(line.plain);
  // --plain is refused together with --keys, so the options it does go with must leave has_keys
  // false.
  EXPECT_FALSE(line.has_keys);
  EXPECT_TRUE(line.has_screens);
  EXPECT_TRUE(line.has_report);
  EXPECT_TRUE(line.dry_run);
}

// The closing "--" is accepted when nothing follows it. Anything behind it counts as an operand
// and is refused, as USAGE_ERRORS shows for "extra" and "-h".
TEST(CommandLine, ShortOptionsAndTheEndOfTheOptions) {
  CommandLine line;
  std::string error;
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
  // Without a tool option the value stays None, which is why the report, the dry run and the key
  // script are accepted together here.
  EXPECT_EQ(line.tool, IndexTool::None);

  struct Tool {
    const char* option;
    IndexTool tool;
  };
  // Each tool option is given at both ends of the list: repeating the same tool is allowed, while
  // two different tools are a usage error.
  for (const Tool& t : {Tool{"--list", IndexTool::List}, Tool{"--check", IndexTool::Check},
                        Tool{"--repair", IndexTool::Repair}}) {
    SCOPED_TRACE(t.option);
    // A new object for each tool. The outer one already has has_report and dry_run set, so the two
    // false checks below would mean nothing on it.
    CommandLine tool_line;
    ASSERT_TRUE(parse({t.option, "--library", "C:\\VS\\SYMBOLS", "--drive", "C=/fixed",
                       "--library=D:\\LIB", t.option},
                      tool_line, error))
        << error;
    EXPECT_EQ(tool_line.tool, t.tool);
    // --library collects its values in the order given, whether they follow a space or an equals
    // sign. USAGE_ERRORS holds its limit of four.
    EXPECT_EQ(tool_line.libraries, (Stack{"C:\\VS\\SYMBOLS", "D:\\LIB"}));
    EXPECT_FALSE(tool_line.has_report);
    EXPECT_FALSE(tool_line.dry_run);
  }
}

// One command line that must be refused, with a piece of text the error has to contain.
struct UsageError {
  const char* name;
  std::vector<const char*> arguments;
  // Searched for as a substring, so the wording around it may change freely; a longer entry also
  // pins down which of several possible complaints is made.
  const char* message_names;
};

// Some rows fix rules that are easy to break. From C: on a drive takes one path, so "C=/one" with
// "c:=/two" fails and the message gives the letter in upper case. A conflict reads the same in
// either order: --plain and --keys always give "--plain cannot be given with --keys". With --plain
// and --windows, adding --unattended changes the complaint from --windows to the clash between
// --unattended and --plain.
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
    {"plain lines with a key script",
     {"--plain", "--keys", "k"},
     "--plain cannot be given with --keys"},
    {"a key script with plain lines",
     {"--keys=-", "--plain"},
     "--plain cannot be given with --keys"},
    {"plain with a value", {"--plain=yes"}, "option '--plain' takes no value"},
    {"a tool with plain lines", {"--repair", "--plain"}, "--repair cannot be given with --plain"},
    {"unattended with plain lines",
     {"--unattended", "--plain"},
     "--unattended cannot be given with --plain"},
    {"plain lines with unattended answers and a Windows directory",
     {"--plain", "--windows=C:\\WIN31", "--unattended"},
     "--unattended cannot be given with --plain"},
    {"a Windows directory with plain lines alone",
     {"--plain", "--windows=C:\\WIN31"},
     "--windows works only with --unattended"},
    {"unattended with a key script",
     {"--keys", "k", "--unattended"},
     "--unattended cannot be given with --keys"},
    {"library without a tool", {"--library", "C:\\VS"}, "--library works only with"},
    {"library without a value", {"--check", "--library"}, "--library"},
    {"empty library", {"--check", "--library="}, "--library"},
    {"five libraries",
     {"--check", "--library=C:\\1", "--library=C:\\2", "--library=C:\\3", "--library=C:\\4",
      "--library=C:\\5"},
     "at most 4"},
};

// Every row must fail, name its problem and hold no line break, so that a caller can print the
// error as a single line.
TEST(CommandLine, UsageErrorsNameTheProblemOnOneLine) {
  for (const UsageError& c : USAGE_ERRORS) {
    SCOPED_TRACE(c.name);
    CommandLine line;
    std::string error;
    EXPECT_FALSE(parse(c.arguments, line, error));
    EXPECT_NE(error.find(c.message_names), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(DrivePaths, OnlyDirectoriesThatExistCanBeMounted) {
  TempDir directory;
  write_file(directory / "file", "");
  make_directory(directory / "disk");
  // The link must be judged by what it points to, so the check has to follow it rather than look
  // at the link itself.
  ASSERT_EQ(::symlink((directory / "disk").c_str(), (directory / "link").c_str()), 0);
  struct Case {
    const char* name;
    std::string path;
    bool usable;
    const char* problem;
  };
  // The missing path and the path through a plain file expect the system's own error texts, while
  // an existing file that is no image gets the checker's own wording. A usable path must leave the
  // problem text empty.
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
  // hard-disk image is taken for C: to Z:, and refused for the diskette drives.
  const std::string image = directory / "disk.img";
  ASSERT_TRUE(fat_images::make_image(image, 720, ""));
  std::string problem;
  // Drives are numbered from 0 for A:, so 1 is B: and takes the diskette image, while 2 is C: and
  // refuses it.
  EXPECT_TRUE(check_drive_path(1, image, problem)) << problem;
  EXPECT_FALSE(check_drive_path(2, image, problem));
  EXPECT_EQ(problem,
            "a diskette image: only A: and B: take diskette images (read only), so give C: as a "
            "directory or a hard-disk image");
  const std::string hard_disk = directory / "hard.img";
  ASSERT_TRUE(fixed_disks::make_disk(hard_disk, fixed_disks::Fat16Mbr));
  // The two ends of the range that takes hard-disk images, C: and Z:.
  for (int drive : {2, 25}) {
    // The text still holds the refusal from the check above; clearing it keeps that out of this
    // check's failure output.
    problem.clear();
    EXPECT_TRUE(check_drive_path(drive, hard_disk, problem)) << drive << ": " << problem;
  }
  for (int drive : {0, 1}) {
    EXPECT_FALSE(check_drive_path(drive, hard_disk, problem)) << drive;
    EXPECT_EQ(problem, "is a hard-disk image: A: and B: take diskette images");
  }

  // The map is checked drive by drive; the message names the first bad one.
  CommandLine line;
  std::string error;
  // The slash binds tighter than the plus, so the path is joined first and "A=" is put in front of
  // the result.
  const std::string first = "A=" + directory / "disk";
  const std::string second = "a=" + directory / "file";
  // Both spellings go to A:'s stack. The parse succeeds although the second path is a plain file,
  // because only the check afterwards looks at the disk.
  ASSERT_TRUE(parse({"--drive", first.c_str(), "--drive", second.c_str()}, line, error));
  // The first entry of the stack is fine and the second is not, so every entry must be checked,
  // not just the first. The error writes "A=" although the argument said "a=".
  EXPECT_FALSE(check_drive_paths(line.drives, error));
  EXPECT_EQ(error, "--drive A=" + directory / "file" + ": not a FAT disk image");
}

// The drive map of --drive arguments, each "L=PATH".
DriveMap drive_map(const std::vector<std::string>& drives) {
  // The argument list holds pointers into the caller's strings, which stay alive until the parse
  // is over. The success check is an EXPECT because a fatal ASSERT cannot be used in a function
  // that returns a value.
  CommandLine line;
  std::string error;
  std::vector<const char*> arguments;
  for (const std::string& drive : drives) {
    arguments.push_back("--drive");
    arguments.push_back(drive.c_str());
  }
  EXPECT_TRUE(parse(arguments, line, error)) << error;
  return line.drives;
}

// Two drives clash when their paths lead to the same file, however those paths are spelled. The
// error puts the lower letter first and gives the path as typed for that drive, whatever the order
// of the arguments.
TEST(DrivePaths, OneImageForTwoDrivesIsRefusedByWhateverPathItIsGiven) {
  TempDir directory;
  const std::string hard = directory / "hard.img";
  const std::string other = directory / "other.img";
  const std::string diskette = directory / "disk1.img";
  const std::string second_diskette = directory / "disk2.img";
  ASSERT_TRUE(fixed_disks::make_disk(hard, fixed_disks::Superfloppy));
  ASSERT_TRUE(fixed_disks::make_disk(other, fixed_disks::Superfloppy));
  ASSERT_TRUE(fat_images::make_image(diskette, 720, ""));
  ASSERT_TRUE(fat_images::make_image(second_diskette, 720, ""));
  make_directory(directory / "dosc");
  make_directory(directory / "sub");
  ASSERT_EQ(::symlink(hard.c_str(), (directory / "link.img").c_str()), 0);
  // This link's target is relative and is resolved from the directory that holds the link, so
  // chain.img leads to link.img and on to hard.img.
  ASSERT_EQ(::symlink("link.img", (directory / "chain.img").c_str()), 0);
  // A hard link is a second name for the same file with no target to follow, so comparing resolved
  // paths would take the two names for different images.
  ASSERT_EQ(::link(hard.c_str(), (directory / "hardlink.img").c_str()), 0);
  // The same image named from the working directory, through a directory and back out of it.
  const std::string relative =
      std::filesystem::relative(directory / "sub", std::filesystem::current_path()).string() +
      "/../hard.img";
  struct Case {
    const char* name;
    std::vector<std::string> drives;
    std::string expected;  // the error, or "" when the map is taken
  };
  // "E=chain.img" before "D=hard.img" is reported as D: and E: with hard.img, since D: is the
  // lower letter. With C: and E: on one image and D: and F: on another, only C: and E: are named.
  // The rows without an error set the limits of the rule: two drives may share a directory, and
  // one stack may hold the same diskette twice.
  const Case cases[] = {
      {"a symbolic link",
       {"C=" + hard, "D=" + (directory / "link.img")},
       "C: and D: are the same image (" + hard + ")"},
      {"the link given first names the link",
       {"E=" + (directory / "chain.img"), "D=" + hard},
       "D: and E: are the same image (" + hard + ")"},
      {"a link to a link, given for the first drive",
       {"C=" + (directory / "chain.img"), "Z=" + hard},
       "C: and Z: are the same image (" + (directory / "chain.img") + ")"},
      {"a relative path",
       {"c:=" + relative, "D=" + hard},
       "C: and D: are the same image (" + relative + ")"},
      {"a hard link",
       {"C=" + hard, "F=" + (directory / "hardlink.img")},
       "C: and F: are the same image (" + hard + ")"},
      {"the same path", {"C=" + hard, "D=" + hard}, "C: and D: are the same image (" + hard + ")"},
      {"a diskette in A: and B:",
       {"A=" + diskette, "B=" + diskette},
       "A: and B: are the same image (" + diskette + ")"},
      {"a diskette of A:'s stack in B:'s",
       {"A=" + second_diskette, "A=" + diskette, "B=" + (directory / "dosc"), "B=" + diskette},
       "A: and B: are the same image (" + diskette + ")"},
      {"the first pair by drive letter",
       {"C=" + other, "E=" + other, "D=" + hard, "F=" + hard},
       "C: and E: are the same image (" + other + ")"},
      {"two images", {"C=" + hard, "D=" + other}, ""},
      {"one directory for two drives",
       {"C=" + (directory / "dosc"), "D=" + (directory / "dosc")},
       ""},
      {"a diskette twice in one stack",
       {"A=" + diskette, "A=" + second_diskette, "A=" + diskette, "C=" + hard},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // An empty expected error also means that the check must return true.
    EXPECT_EQ(check_drive_paths(drive_map(c.drives), error), c.expected.empty());
    EXPECT_EQ(error, c.expected);
  }
}

// A block device is a different file from the image attached to it, so the check must find the
// image behind the device as well as compare device with device.
TEST(DrivePaths, OneDeviceForTwoDrivesIsRefusedByWhateverNodeItIsGivenAndWithItsImage) {
  TempDir directory;
  const std::string hard = directory / "hard.img";
  const std::string other = directory / "other.img";
  ASSERT_TRUE(fixed_disks::make_disk(hard, fixed_disks::Fat16Mbr));
  ASSERT_TRUE(fixed_disks::make_disk(other, fixed_disks::Fat16Mbr));
  ASSERT_EQ(::symlink(hard.c_str(), (directory / "link.img").c_str()), 0);
  const fat_images::LoopDevice loop(hard);
  // Setting up a loop device usually needs privileges, so the test is skipped rather than failed
  // where that does not work.
  if (loop.path.empty()) GTEST_SKIP() << "no loop device can be set up here (losetup failed)";
  std::printf("block device: %s\n", loop.path.c_str());
  struct Case {
    const char* name;
    std::vector<std::string> drives;
    std::string expected;
  };
  // A vector rather than an array, because one more case is added below if its device file can be
  // made.
  std::vector<Case> cases = {
      {"the device twice",
       {"C=" + loop.path, "D=" + loop.path},
       "C: and D: are the same image (" + loop.path + ")"},
      {"the image file behind the device",
       {"C=" + hard, "D=" + loop.path},
       "C: and D: are the same image (" + hard + ")"},
      {"the device, then a link to the image file behind it",
       {"D=" + loop.path, "E=" + (directory / "link.img")},
       "D: and E: are the same image (" + loop.path + ")"},
      {"another image with the device", {"C=" + other, "D=" + loop.path}, ""},
  };
  // A second device file of the same device, where this machine lets the test make one.
  struct stat status {};
  // st_rdev is the number of the device that the node stands for; st_dev would be that of the file
  // system holding the node.
  ASSERT_EQ(::stat(loop.path.c_str(), &status), 0);
  const std::string alias = directory / "alias";
  // The new node has its own path and inode, and only the device number ties it to the loop
  // device. Making one usually needs privileges, so a failure just leaves the case out and prints
  // the reason.
  if (::mknod(alias.c_str(), S_IFBLK | 0600, status.st_rdev) == 0)
    cases.push_back({"another device file of the device",
                     {"C=" + alias, "E=" + loop.path},
                     "C: and E: are the same image (" + alias + ")"});
  else
    std::printf("no second device file (mknod: %s): that case is left out\n", std::strerror(errno));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(check_drive_paths(drive_map(c.drives), error), c.expected.empty());
    EXPECT_EQ(error, c.expected);
  }
}

}  // namespace
