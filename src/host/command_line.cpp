/*
 * Turns the program's arguments into a CommandLine, stopping at the first argument it cannot
 * accept. parse_command_line() splits each argument into an option and a value, then hands drive
 * values to parse_drive() and stores file names itself. Both report failure by returning false
 * with a message in error, and what was stored before the failure stays in place.
 */
#include "host/command_line.h"

#include <string_view>

namespace {

// "L=DIR", "L:=DIR": a letter in either case, an optional colon, and a directory.
bool parse_drive(std::string_view value, DriveMap& drives, std::string& error) {
  // Index of the first character after the letter. For "b:=/x" the letter is 1, at moves from 1 to
  // 2 past the colon, and the directory starts at 3.
  std::size_t at = 0;
  int letter = -1;
  if (!value.empty()) {
    const char c = value[0];
    if (c >= 'A' && c <= 'Z') letter = c - 'A';
    if (c >= 'a' && c <= 'z') letter = c - 'a';
    at = 1;
  }
  if (letter >= 0 && at < value.size() && value[at] == ':') ++at;
  // at is checked against the size before value[at] is read; "C=" fails on the last test, its
  // directory being empty.
  if (letter < 0 || at >= value.size() || value[at] != '=' || at + 1 == value.size()) {
    error = "--drive wants L=DIR with a drive letter A to Z, not '" + std::string(value) + "'";
    return false;
  }
  auto& stack = drives.directories[static_cast<std::size_t>(letter)];
  // Indexes 0 and 1 are A: and B:, which may collect several directories.
  if (letter > 1 && !stack.empty()) {
    error = std::string("drive ") + static_cast<char>('A' + letter) +
            ": is given more than once; only A: and B: take a stack of diskettes";
    return false;
  }
  stack.emplace_back(value.substr(at + 1));
  return true;
}

}  // namespace

bool parse_command_line(int argc, const char* const* argv, CommandLine& line, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    std::string_view option = argument;
    std::string_view value;
    bool has_value = false;
    const std::size_t equals = argument.find('=');
    // The split is at the first '=', so "--drive=C=/dos" leaves "C=/dos" as the value.
    if (argument.substr(0, 2) == "--" && equals != std::string_view::npos) {
      option = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      has_value = true;
    }
    // Parsing goes on after these, so a bad argument behind --help still fails.
    if (option == "--help" || option == "--version") {
      if (has_value) {
        error = "option '" + std::string(option) + "' takes no value";
        return false;
      }
      (option == "--help" ? line.help : line.version) = true;
      continue;
    }
    if (option != "--drive" && option != "--keys" && option != "--screens") {
      error = (argument.substr(0, 1) == "-" ? "unknown option '" : "unexpected argument '") +
              std::string(argument) + "'";
      return false;
    }
    if (!has_value) {
      if (i + 1 >= argc) {
        error = "option '" + std::string(option) + "' needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like: "--keys --help" names a file "--help".
      value = argv[++i];
    }
    if (option == "--drive") {
      if (!parse_drive(value, line.drives, error)) return false;
    } else if (value.empty()) {
      error = "option '" + std::string(option) + "' needs a file name";
      return false;
    } else if (option == "--keys") {
      // A repeated --keys replaces the earlier file name.
      line.has_keys = true;
      line.keys_file = value;
    } else {
      line.has_screens = true;
      line.screens_file = value;
    }
  }
  return true;
}

const char* usage_text() {
  return "usage: libgraft [--drive L=DIR]... [--keys FILE] [--screens FILE]\n"
         "       libgraft --help | --version\n"
         "\n"
         "Installs optional symbol libraries from diskettes into the library directory.\n"
         "  --drive L=DIR    mount host directory DIR as drive L: (A: and B: may be given\n"
         "                   more than once: a stack of diskettes)\n"
         "  --keys FILE      run without a terminal, taking the keys from FILE (- = stdin)\n"
         "  --screens FILE   append a picture of the screen to FILE at every key wait\n"
         "  --help           show this text\n"
         "  --version        show the version\n";
}
