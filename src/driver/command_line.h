#pragma once
// The command line: drives, the key script or the unattended answers, plain lines, the screens
// log, the run report, the dry run, the index tools, help and version.

#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_drives.h"

// The index tools of the command line, which run instead of the installation.
enum class IndexTool { None, List, Check, Repair };

// What the command line asks for.
struct CommandLine {
  DriveMap drives;
  bool has_keys = false;
  std::string keys_file;  // "-" is standard input
  bool plain = false;     // plain lines on standard output, answers a line at a time
  bool unattended = false;
  bool has_windows = false;
  std::string windows;  // --windows DOSPATH: typed at the Windows directory prompt
  bool has_screens = false;
  std::string screens_file;
  bool has_report = false;
  std::string report_file;  // "-" is standard output
  bool dry_run = false;
  IndexTool tool = IndexTool::None;
  std::vector<std::string> libraries;  // --library DOS paths, in slot order
  bool help = false;
  bool version = false;
};

/// Reads the arguments after the program name (-h and -V stand for --help and --version, and
/// "--" ends the options). False, with a one-line message in error, for an unknown option, a
/// stray argument, a missing or malformed value, a letter other than A or B given twice, more
/// than one index tool, an index tool with an option of the installation, --plain with --keys,
/// --library without an index tool, more than four times or with a host path, --unattended with
/// --keys or --plain, --windows without --unattended or with a path the Windows directory prompt
/// cannot take.
bool parse_command_line(int argc, const char* const* argv, CommandLine& line, std::string& error);
/// Whether a path can be mounted as the drive (0 = A:): a directory; for A: and B: a FAT disk
/// image (raw, an ImageDisk, TeleDisk or CopyQM file, a compressed image, an archive of
/// diskettes, an emulator's image or a disk on an NBD server) or a block device, whatever it
/// holds now (the user may insert a diskette at any insert prompt); for C: to Z: a hard-disk
/// image (an emulator's too, or a disk on an NBD server), or a block device that holds a hard
/// disk now (a card in a reader, a loop device). An image shorter than its boot sector says is
/// refused, and so is a hard-disk image for A: or B:.
/// False, with the reason (the host's, or what the file is) in problem, otherwise.
bool check_drive_path(int drive, const std::string& path, std::string& problem);
/// Checks every path of the drive map; false with a one-line message naming the first bad one
/// ("--drive A=PATH: REASON", or for an image cut short, a hard-disk image for a diskette
/// drive or an emulator's image without qemu-nbd "PATH is ..."), or the two drives given one
/// image or device (by whatever paths). Drives may share a host directory, and a diskette may
/// be given twice in one drive's stack.
bool check_drive_paths(const DriveMap& drives, std::string& error);
/// Whether a text is a DOS path that names where it starts: a drive letter and a colon, or the
/// root of the current drive (a leading backslash); a host path such as "/home/x" is not.
bool is_rooted_dos_path(std::string_view path);
/// The text printed by --help: synopsis, options, keys, exit statuses and an example.
const char* usage_text();
