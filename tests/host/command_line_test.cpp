#include "host/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Parses the arguments after a program name.
bool parse(std::vector<const char*> arguments, CommandLine& line, std::string& error) {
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
  ASSERT_TRUE(
      parse({"--drive", "a=/disk1", "--drive", "C:=/fixed", "--drive=z:=rel/dir", "--drive",
             "A=/disk2", "--drive", "b=/b1", "--drive", "B:=/b2", "--drive", "d=/has=equals"},
            line, error))
      << error;
  EXPECT_EQ(line.drives.directories[0], (Stack{"/disk1", "/disk2"}));
  EXPECT_EQ(line.drives.directories[1], (Stack{"/b1", "/b2"}));
  EXPECT_EQ(line.drives.directories[2], (Stack{"/fixed"}));
  EXPECT_EQ(line.drives.directories[3], (Stack{"/has=equals"}));
  EXPECT_EQ(line.drives.directories[25], (Stack{"rel/dir"}));
  EXPECT_TRUE(line.drives.directories[4].empty());
}

TEST(CommandLine, KeysScreensHelpAndVersion) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(parse({"--keys", "-", "--screens=out.txt", "--help", "--version"}, line, error));
  EXPECT_TRUE(line.has_keys);
  EXPECT_EQ(line.keys_file, "-");
  EXPECT_TRUE(line.has_screens);
  EXPECT_EQ(line.screens_file, "out.txt");
  EXPECT_TRUE(line.help);
  EXPECT_TRUE(line.version);
}

struct UsageError {
  const char* name;
  std::vector<const char*> arguments;
  const char* message_names;
};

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
};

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

}  // namespace
