#pragma once
// The options that the built program's --help names, read from its output, so that the manual
// page and the completion are checked against what the program really offers.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "program_run.h"
#include "test_support.h"

/// Every option word of `libgraft --help` ("--drive", "-h", "--" ...), each once.
inline std::set<std::string> help_options() {
  TempDir scratch;
  const ProgramRun help = run_command(scratch.path, scratch.path, {LIBGRAFT_BINARY, "--help"});
  EXPECT_EQ(help.status, 0) << help.errors;
  // An option starts a word (after a blank, "[", "|", "," or "(") and ends before a blank,
  // "=", "]", "|", "," or ")"; a lone "-" (standard input) is not one.
  static const std::regex option_word(
      R"((?:^|[\s\[|,(])(--?[A-Za-z][A-Za-z0-9-]*|--)(?=[\s\]|,=)]|$))");
  std::set<std::string> options;
  for (std::sregex_iterator it(help.output.begin(), help.output.end(), option_word), end; it != end;
       ++it)
    options.insert((*it)[1].str());
  EXPECT_GE(options.size(), 2u) << "no options found in --help:\n" << help.output;
  return options;
}
