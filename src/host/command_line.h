#pragma once
// The command line: drives, the key script, the screens log, help and version.

#include <string>

#include "host/dos_drives.h"

// What the command line asks for.
struct CommandLine {
  DriveMap drives;
  bool has_keys = false;
  std::string keys_file;  // "-" is standard input
  bool has_screens = false;
  std::string screens_file;
  bool help = false;
  bool version = false;
};

/// Reads the arguments after the program name. False, with a one-line message in error, for an
/// unknown option, a missing or malformed value, or a letter other than A or B given twice.
bool parse_command_line(int argc, const char* const* argv, CommandLine& line, std::string& error);
/// The usage text printed by --help.
const char* usage_text();
