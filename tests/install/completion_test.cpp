// The bash completion, run the way bash runs it: the command line split into words as bash
// splits it, the completion function called, and the replies it leaves in COMPREPLY.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "help_options.h"
#include "program_run.h"
#include "shell_text.h"
#include "test_support.h"

namespace {

const std::string BashCompletion = "/usr/share/bash-completion/bash_completion";
const std::string Completion = std::string(LIBGRAFT_SOURCE_DIR) + "/completion/libgraft";

// The words bash gives a completion function for a command line with the cursor at its end:
// blanks separate words, and each run of word-break characters ("=" and ":" here) is a word.
std::vector<std::string> completion_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_breaks = false;
  for (const char c : line) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      continue;
    }
    const bool is_break = c == '=' || c == ':';
    if (!word.empty() && is_break != in_breaks) {
      words.push_back(word);
      word.clear();
    }
    in_breaks = is_break;
    word += c;
  }
  words.push_back(word);  // the word being completed, empty after a blank
  return words;
}

// The replies of the completion for the command line, in its working directory.
std::set<std::string> complete(const TempDir& scratch, const std::string& line) {
  const std::vector<std::string> words = completion_words(line);
  std::string script = "source " + shell_text::shell_quoted(BashCompletion) + "\n";
  script += "source " + shell_text::shell_quoted(Completion) + "\n";
  script += "COMP_LINE=" + shell_text::shell_quoted(line) + "; COMP_POINT=${#COMP_LINE}\n";
  script += "COMP_WORDS=(";
  for (const std::string& word : words) script += shell_text::shell_quoted(word) + " ";
  script += "); COMP_CWORD=" + std::to_string(words.size() - 1) + "\n";
  // compopt only works inside a real completion; the replies are what is looked at here.
  script += "compopt() { :; }\n";
  script += "_libgraft libgraft \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n";
  script += "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  write_file(scratch / "complete.sh", script);
  const ProgramRun run =
      run_command(scratch.path, scratch.path, {"/bin/bash", scratch / "complete.sh"});
  EXPECT_EQ(run.status, 0) << run.errors;
  std::set<std::string> replies;
  std::istringstream lines(run.output);
  for (std::string reply; std::getline(lines, reply);)
    if (!reply.empty()) replies.insert(reply);
  return replies;
}

TEST(Completion, OffersEveryOptionOfHelp) {
  ASSERT_TRUE(file_exists(BashCompletion))
      << "bash-completion is missing: run scripts/install-deps";
  TempDir scratch;
  const std::set<std::string> replies = complete(scratch, "libgraft -");
  for (const std::string& option : help_options()) {
    SCOPED_TRACE(option);
    EXPECT_EQ(replies.count(option), 1u);
  }
}

TEST(Completion, CompletesDriveLettersAndFileNames) {
  ASSERT_TRUE(file_exists(BashCompletion))
      << "bash-completion is missing: run scripts/install-deps";
  TempDir scratch;
  make_directory(scratch / "disks/sub");
  write_file(scratch / "disks/keys.txt", "F<Enter>E");
  const std::string disks = scratch / "disks";
  std::set<std::string> letters;
  for (char letter = 'A'; letter <= 'Z'; ++letter) letters.insert(std::string(1, letter) + "=");

  struct Case {
    const char* name;
    std::string line;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {"every drive letter after --drive", "libgraft --drive ", letters},
      {"a letter typed in lower case", "libgraft --drive c", {"C="}},
      {"a directory after L=", "libgraft --drive A=" + disks + "/su", {disks + "/sub"}},
      {"a directory after L:=", "libgraft --drive c:=" + disks + "/su", {disks + "/sub"}},
      {"letters after --drive=", "libgraft --drive=", letters},
      {"a directory after --drive=L=", "libgraft --drive=A=" + disks + "/su", {disks + "/sub"}},
      {"the beginnings of NBD URIs after L=",
       "libgraft --drive C=nb",
       {"nbd://", "nbds://", "nbd+unix:///?socket="}},
      {"a file after --keys", "libgraft --keys " + disks + "/ke", {disks + "/keys.txt"}},
      {"a file after --screens=", "libgraft --screens=" + disks + "/ke", {disks + "/keys.txt"}},
      {"a file after --report", "libgraft --report " + disks + "/ke", {disks + "/keys.txt"}},
      {"no option after --", "libgraft -- -", {}},
      {"nothing after --version", "libgraft --version -", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(complete(scratch, c.line), c.expected) << c.line;
  }
}

}  // namespace
