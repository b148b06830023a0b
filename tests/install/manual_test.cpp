// The manual page as built: it renders without a warning from man or groff, and every option
// that --help prints has an entry of its own in the OPTIONS section.

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "help_options.h"
#include "program_run.h"
#include "test_support.h"

namespace {

const std::string ManualPage = std::string(LIBGRAFT_BUILD_DIR) + "/man/libgraft.1";

TEST(Manual, RendersWithoutWarnings) {
  ASSERT_TRUE(file_exists(ManualPage)) << ManualPage;
  TempDir scratch;
  struct Renderer {
    const char* name;
    std::vector<std::string> argv;
  };
  const Renderer renderers[] = {
      {"man --warnings",
       {"/usr/bin/env", "LC_ALL=C.UTF-8", "MANWIDTH=80", "man", "--warnings", "-l", ManualPage}},
      {"groff -ww", {"/usr/bin/env", "groff", "-ww", "-man", "-z", ManualPage}},
  };
  for (const Renderer& renderer : renderers) {
    SCOPED_TRACE(renderer.name);
    const ProgramRun run = run_command(scratch.path, scratch.path, renderer.argv);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
  }
}

// The tag lines of the OPTIONS section ("--drive L=PATH", "-h, --help"), rendered as plain text.
std::string option_tags() {
  TempDir scratch;
  const ProgramRun run = run_command(
      scratch.path, scratch.path,
      {"/usr/bin/env", "groff", "-man", "-Tascii", "-rLL=200n", "-rHY=0", "-P-cbou", ManualPage});
  EXPECT_EQ(run.status, 0) << run.errors;
  std::istringstream lines(run.output);
  std::string line;
  std::string tags;
  bool in_options = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != ' ') in_options = line == "OPTIONS";
    // A tag stands at the section's indent of seven blanks; its text is indented further.
    if (in_options && line.rfind("       -", 0) == 0) tags += line + "\n";
  }
  return tags;
}

bool has_word(const std::string& text, const std::string& word) {
  const auto is_word_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  };
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool starts = at == 0 || !is_word_char(text[at - 1]);
    const bool ends = at + word.size() == text.size() || !is_word_char(text[at + word.size()]);
    if (starts && ends) return true;
  }
  return false;
}

TEST(Manual, HasAnEntryForEveryOptionOfHelp) {
  const std::string tags = option_tags();
  ASSERT_FALSE(tags.empty()) << "no OPTIONS entries in " << ManualPage;
  for (const std::string& option : help_options()) {
    SCOPED_TRACE(option);
    EXPECT_TRUE(has_word(tags, option)) << "OPTIONS entries:\n" << tags;
  }
}

}  // namespace
