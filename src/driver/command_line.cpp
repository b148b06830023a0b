#include "driver/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "disk/image_kind.h"
#include "disk/served_image.h"

namespace {

// The media byte of every fixed disk; diskettes have others.
constexpr unsigned char FixedDiskMediaByte = 0xF8;

// The bytes an image must hold for the volume its boot sector describes: up to the volume's
// last sector, and a fixed VHD's footer behind it. 0 where the image's size itself laid the
// volume out (a DOS 1.x diskette).
std::int64_t image_bytes_expected(const FatLayout& layout) {
  if (!layout.has_parameter_block) return 0;
  constexpr std::int64_t VhdFooterBytes = 512;
  const std::int64_t end =
      layout.volume_start + std::int64_t{layout.total_sectors} * layout.sector_bytes;
  return layout.container == FatContainer::FixedVhd ? end + VhdFooterBytes : end;
}

// A refusal that is a sentence about the path itself ("PATH is cut short: ..."), not a reason
// to be put behind the drive's option.
bool names_the_path(const std::string& problem) {
  return problem.rfind("is ", 0) == 0;
}

// "L=DIR", "L:=DIR": a letter in either case, an optional colon, and a directory.
bool parse_drive(std::string_view value, DriveMap& drives, std::string& error) {
  std::size_t at = 0;
  int letter = -1;
  if (!value.empty()) {
    const char c = value[0];
    if (c >= 'A' && c <= 'Z') letter = c - 'A';
    if (c >= 'a' && c <= 'z') letter = c - 'a';
    at = 1;
  }
  if (letter >= 0 && at < value.size() && value[at] == ':') ++at;
  if (letter < 0 || at >= value.size() || value[at] != '=' || at + 1 == value.size()) {
    error = "--drive wants L=PATH with a drive letter A to Z, not '" + std::string(value) + "'";
    return false;
  }
  auto& stack = drives.directories[static_cast<std::size_t>(letter)];
  if (letter > 1 && !stack.empty()) {
    error = std::string("drive ") + static_cast<char>('A' + letter) +
            ": is given more than once; only A: and B: take a stack of diskettes";
    return false;
  }
  stack.emplace_back(value.substr(at + 1));
  return true;
}

// Keeps the message and gives false, for a refused command line.
bool refuse(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

// An option as given: its name and, for "--name=value", the value.
struct GivenOption {
  std::string_view name;
  std::string_view value;
  bool has_value = false;
};

// The argument as an option: -h and -V stand for their long forms, and a long option carries a
// value behind its first '='.
GivenOption given_option(std::string_view argument) {
  if (argument == "-h") return {"--help", {}, false};
  if (argument == "-V") return {"--version", {}, false};
  const std::size_t equals = argument.find('=');
  if (argument.substr(0, 2) != "--" || equals == std::string_view::npos)
    return {argument, {}, false};
  return {argument.substr(0, equals), argument.substr(equals + 1), true};
}

bool is_switch(std::string_view name) {
  return name == "--help" || name == "--version" || name == "--dry-run" || name == "--plain" ||
         name == "--list" || name == "--check" || name == "--repair" || name == "--unattended";
}

bool takes_value(std::string_view name) {
  return name == "--drive" || name == "--keys" || name == "--screens" || name == "--report" ||
         name == "--library" || name == "--windows";
}

// --library DOSPATH: one more library directory, up to the four slots there are. A host path
// would be looked for on a DOS drive and never found, so it is refused for what it is.
bool take_library(std::string_view value, CommandLine& line, std::string& error) {
  if (value.empty()) return refuse(error, "option '--library' needs a DOS path");
  if (!is_rooted_dos_path(value))
    return refuse(error, "--library takes a DOS path such as C:\\VS\\SYMBOLS, not '" +
                             std::string(value) + "'");
  if (line.libraries.size() == 4)
    return refuse(error, "--library can be given at most 4 times, one for each library directory");
  line.libraries.emplace_back(value);
  return true;
}

// The characters the Windows directory prompt takes, and how many fit its field.
constexpr unsigned char FirstFieldCharacter = 0x21;
constexpr unsigned char LastFieldCharacter = 0x7A;
constexpr std::size_t FieldCharacters = 52;

// --windows DOSPATH: the Windows directory the unattended answers type at its prompt. It must
// be what the prompt's field can hold, or the directory typed would not be the one given.
bool take_windows(std::string_view value, CommandLine& line, std::string& error) {
  const bool typable = std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= FirstFieldCharacter && byte <= LastFieldCharacter;
  });
  if (value.empty() || !is_rooted_dos_path(value) || !typable || value.size() > FieldCharacters)
    return refuse(error,
                  "--windows takes a DOS path such as C:\\WINDOWS, of at most 52 characters from "
                  "'!' to 'z', not '" +
                      std::string(value) + "'");
  line.has_windows = true;
  line.windows = value;
  return true;
}

// Records the value of --drive, --keys, --screens, --report or --library; false with the
// message in error.
bool take_value(std::string_view name, std::string_view value, CommandLine& line,
                std::string& error) {
  if (name == "--drive") return parse_drive(value, line.drives, error);
  if (name == "--library") return take_library(value, line, error);
  if (name == "--windows") return take_windows(value, line, error);
  if (value.empty()) return refuse(error, "option '" + std::string(name) + "' needs a file name");
  if (name == "--keys") {
    line.has_keys = true;
    line.keys_file = value;
  } else if (name == "--report") {
    line.has_report = true;
    line.report_file = value;
  } else {
    line.has_screens = true;
    line.screens_file = value;
  }
  return true;
}

// --help, --version, --dry-run, --plain and the three index tools, which take no value.
bool take_switch(std::string_view option, CommandLine& line, std::string& error) {
  if (option == "--help" || option == "--version") {
    (option == "--help" ? line.help : line.version) = true;
    return true;
  }
  if (option == "--dry-run") {
    line.dry_run = true;
    return true;
  }
  if (option == "--unattended") {
    line.unattended = true;
    return true;
  }
  if (option == "--plain") {
    line.plain = true;
    return true;
  }
  const IndexTool tool = option == "--list"    ? IndexTool::List
                         : option == "--check" ? IndexTool::Check
                                               : IndexTool::Repair;
  if (line.tool != IndexTool::None && line.tool != tool) {
    error = "only one of --list, --check and --repair can be given";
    return false;
  }
  line.tool = tool;
  return true;
}

// Where the keys of an installation come from: a key script, the lines read by --plain, or the
// unattended answers, which answer the screens themselves; they exclude each other, and
// --windows is an answer.
bool check_key_options(const CommandLine& line, std::string& error) {
  if (line.unattended && line.has_keys)
    return refuse(error,
                  "--unattended cannot be given with --keys: it answers every screen itself");
  // The plain-line display reads its answers from a person, whom the unattended answers replace.
  if (line.unattended && line.plain)
    return refuse(error,
                  "--unattended cannot be given with --plain: it answers every screen itself");
  if (line.has_windows && !line.unattended)
    return refuse(error, "--windows works only with --unattended");
  return true;
}

// The index tools never prompt and change no installation: the options of an installation
// make no sense with them, and --library none without them.
bool check_tool_options(const CommandLine& line, std::string& error) {
  if (line.tool == IndexTool::None) {
    if (line.libraries.empty()) return check_key_options(line, error);
    error = "--library works only with --list, --check or --repair";
    return false;
  }
  const char* tool = line.tool == IndexTool::List    ? "--list"
                     : line.tool == IndexTool::Check ? "--check"
                                                     : "--repair";
  const char* other = line.has_keys      ? "--keys"
                      : line.unattended  ? "--unattended"
                      : line.has_windows ? "--windows"
                      : line.plain       ? "--plain"
                      : line.has_screens ? "--screens"
                      : line.has_report  ? "--report"
                      : line.dry_run     ? "--dry-run"
                                         : nullptr;
  if (other == nullptr) return true;
  error = std::string(tool) + " cannot be given with " + other;
  return false;
}

}  // namespace

bool parse_command_line(int argc, const char* const* argv, CommandLine& line, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // The program takes no operands, so anything behind the end of the options is stray.
    if (argument == "--") {
      if (i + 1 == argc) break;
      return refuse(error, "unexpected argument '" + std::string(argv[i + 1]) + "'");
    }
    const GivenOption option = given_option(argument);
    if (is_switch(option.name)) {
      if (option.has_value)
        return refuse(error, "option '" + std::string(option.name) + "' takes no value");
      if (!take_switch(option.name, line, error)) return false;
      continue;
    }
    if (!takes_value(option.name))
      return refuse(error,
                    (argument.substr(0, 1) == "-" ? "unknown option '" : "unexpected argument '") +
                        std::string(argument) + "'");
    std::string_view value = option.value;
    if (!option.has_value) {
      if (i + 1 >= argc)
        return refuse(error, "option '" + std::string(option.name) + "' needs a value");
      value = argv[++i];
    }
    if (!take_value(option.name, value, line, error)) return false;
  }
  // Plain lines are answered from standard input; a key script answers instead of a user.
  if (line.plain && line.has_keys) return refuse(error, "--plain cannot be given with --keys");
  return check_tool_options(line, error);
}

namespace {

// Whether a path can be mounted as the drive, as check_drive_path says; whole when the problem
// names the path itself and is the whole message (a tool to install).
bool drive_path_usable(int drive, const std::string& path, std::string& problem, bool& whole) {
  whole = false;
  // A disk on an NBD server is no host path: the server is asked what it serves.
  const bool on_server = is_nbd_uri(path);
  struct stat status {};
  if (!on_server && ::stat(path.c_str(), &status) != 0) {
    problem = std::strerror(errno);
    return false;
  }
  if (!on_server && S_ISDIR(status.st_mode)) return true;
  const bool device = !on_server && S_ISBLK(status.st_mode);
  if (!on_server && !device && !S_ISREG(status.st_mode)) {
    problem = "not a directory, a disk image or a block device";
    return false;
  }
  // What is in a floppy drive now says nothing: the user may insert another diskette at any
  // insert prompt, and an empty drive is one that is not ready yet.
  if (device && drive <= 1) return true;
  // A device for C: to Z: is written all run long: it must hold a hard disk now. Opening it
  // first gives the host's reason when it cannot be read (no card in the reader, no access).
  if (device) {
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
      problem = std::strerror(errno);
      return false;
    }
    ::close(handle);
  }
  RealFiles files;
  const ImageIdentity identity = identify_image(files, path);
  if (identity.kind == ImageKind::ToolMissing) {
    problem = identity.message;
    whole = true;
    return false;
  }
  const bool usable =
      is_fat_volume_kind(identity.kind) || identity.kind == ImageKind::DisketteArchive;
  if (!usable) {
    // The reader's message names the path, which the caller names already.
    const std::string named = path + ": ";
    problem = identity.message.compare(0, named.size(), named) == 0
                  ? identity.message.substr(named.size())
                  : identity.message;
    return false;
  }
  // A file cut short (a download that stopped) reads as a diskette whose files are missing;
  // it is refused for what it is before anything is shown. A served image's file is no measure
  // of its disk (a qcow2 file grows as its disk is written), and a disk on a server has none.
  if (!device && identity.served.empty()) {
    const std::int64_t expected = image_bytes_expected(identity.layout);
    if (identity.kind == ImageKind::FatImage && expected > status.st_size) {
      problem = "is cut short: " + std::to_string(status.st_size) + " of " +
                std::to_string(expected) + " bytes";
      return false;
    }
  }
  // C: to Z: may be written: they take a directory, a hard-disk image or a device holding a
  // hard disk (the media byte of a fixed disk), never a diskette, which is only ever read.
  const bool fixed_disk = identity.kind == ImageKind::FatImage &&
                          identity.layout.has_parameter_block &&
                          identity.layout.media == FixedDiskMediaByte;
  // A: and B: take diskettes: a hard disk (partitioned, or with a fixed disk's media byte) there
  // would be read as one huge diskette and never written.
  const bool hard_disk = identity.kind == ImageKind::FatImage &&
                         (fixed_disk || identity.layout.container != FatContainer::WholeImage);
  if (drive <= 1 && hard_disk) {
    problem = "is a hard-disk image: A: and B: take diskette images";
    return false;
  }
  if (drive > 1 && !fixed_disk) {
    const std::string letter(1, static_cast<char>('A' + drive));
    if (identity.kind == ImageKind::DisketteArchive || identity.kind == ImageKind::CompressedImage)
      problem = "an archive of diskettes: only A: and B: take diskettes (read only), so give " +
                letter + ": as a directory or a hard-disk image";
    else if (device)
      problem = "a block device holding a diskette: only A: and B: take diskettes (read only), " +
                std::string("so give ") + letter +
                ": as a directory, a hard-disk image or a block device holding a hard disk";
    else
      problem = "a diskette image: only A: and B: take diskette images (read only), so give " +
                letter + ": as a directory or a hard-disk image";
    return false;
  }
  return true;
}

}  // namespace

bool check_drive_path(int drive, const std::string& path, std::string& problem) {
  bool whole = false;
  return drive_path_usable(drive, path, problem, whole);
}

namespace {

// One way to name what a drive's path leads to: a block device by its device number, so that
// two device files of one device are one; any other file by its file system and inode.
struct MediumKey {
  bool device = false;
  std::uint64_t number = 0;
  std::uint64_t node = 0;
  bool operator==(const MediumKey&) const = default;
};

// The image file behind a loop device, as the kernel names it; false for any other device.
bool loop_backing_file(dev_t device, std::string& path) {
  const std::string name = "/sys/dev/block/" + std::to_string(major(device)) + ":" +
                           std::to_string(minor(device)) + "/loop/backing_file";
  const int handle = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) return false;
  char buffer[4096];
  const ssize_t count = ::read(handle, buffer, sizeof buffer);
  ::close(handle);
  if (count <= 0) return false;
  path.assign(buffer, static_cast<std::size_t>(count));
  if (path.back() == '\n') path.pop_back();
  return !path.empty();
}

// The keys of what the path leads to: a file's, or a device's and, for a loop device, those of
// the image file behind it. None for a directory, which any number of drives may share, or a
// path that cannot be looked at.
std::vector<MediumKey> medium_keys(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) return {};
  if (!S_ISBLK(status.st_mode)) return {{false, status.st_dev, status.st_ino}};
  std::vector<MediumKey> keys{{true, status.st_rdev, 0}};
  std::string backing;
  struct stat file {};
  if (loop_backing_file(status.st_rdev, backing) && ::stat(backing.c_str(), &file) == 0 &&
      S_ISREG(file.st_mode))
    keys.push_back({false, file.st_dev, file.st_ino});
  return keys;
}

// An image or device already given, and the drive it was given for.
struct GivenMedium {
  std::vector<MediumKey> keys;
  std::size_t letter = 0;
  std::string path;
};

}  // namespace

bool check_drive_paths(const DriveMap& drives, std::string& error) {
  std::vector<GivenMedium> given;
  for (std::size_t letter = 0; letter < drives.directories.size(); ++letter) {
    for (const std::string& path : drives.directories[letter]) {
      std::string problem;
      bool whole = false;
      if (!drive_path_usable(static_cast<int>(letter), path, problem, whole)) {
        error = whole ? problem
                : names_the_path(problem)
                    ? path + " " + problem
                    : std::string("--drive ") + static_cast<char>('A' + letter) + "=" + path +
                          ": " + problem;
        return false;
      }
      // Two drives on one image would each read and write it as their own disk. One drive's
      // stack may hold a diskette twice: it is one drive.
      const std::vector<MediumKey> keys = medium_keys(path);
      if (keys.empty()) continue;
      for (const GivenMedium& earlier : given) {
        if (earlier.letter == letter) continue;
        const bool shared = std::any_of(keys.begin(), keys.end(), [&](const MediumKey& key) {
          return std::find(earlier.keys.begin(), earlier.keys.end(), key) != earlier.keys.end();
        });
        if (!shared) continue;
        error = std::string(1, static_cast<char>('A' + earlier.letter)) + ": and " +
                static_cast<char>('A' + letter) + ": are the same image (" + earlier.path + ")";
        return false;
      }
      given.push_back({keys, letter, path});
    }
  }
  return true;
}

bool is_rooted_dos_path(std::string_view path) {
  if (!path.empty() && path[0] == '\\') return true;
  if (path.size() < 2 || path[1] != ':') return false;
  const char letter = path[0];
  return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

const char* usage_text() {
  return "Usage: libgraft [--drive L=PATH]...\n"
         "                [--keys FILE | --unattended [--windows DOSPATH] | --plain]\n"
         "                [--screens FILE] [--report FILE] [--dry-run]\n"
         "       libgraft --list | --check | --repair [--drive L=PATH]...\n"
         "                [--library DOSPATH]...\n"
         "       libgraft --help | --version\n"
         "\n"
         "Installs the optional symbol libraries of Vellora Studio from library\n"
         "diskettes: copies each diskette's library files into the library directory\n"
         "and links their symbols into the index INDEX.VSL. Give the diskettes as\n"
         "images in drive A:, or start it from inside the first diskette's directory.\n"
         "Nothing is mounted: the program reads and writes the paths given itself.\n"
         "\n"
         "Options (a value may also follow an equals sign, as in --keys=FILE):\n"
         "  --drive L=PATH  give PATH as DOS drive L: (A to Z, either case, an optional\n"
         "                  colon): a host directory, or for A: and B: a diskette image\n"
         "                  (raw FAT, 160 KB to 2.88 MB, ImageDisk .imd, TeleDisk .td0,\n"
         "                  CopyQM .cqm, or one compressed as .gz .xz .bz2 .zst), an\n"
         "                  archive (.zip .7z .tar .tar.gz ...: its diskette images, in\n"
         "                  the natural order of their names, are the drive's stack, or\n"
         "                  it holds one diskette's files; at most 64 MiB) or a floppy\n"
         "                  drive such as /dev/fd0, read afresh at each insert prompt\n"
         "                  and never written; for C: to Z: a hard-disk image (raw,\n"
         "                  with or without an MBR, or a fixed VHD; FAT12, FAT16 or\n"
         "                  FAT32) or a block device holding a hard disk (a card in a\n"
         "                  reader), written in place and locked while the run uses it\n"
         "                  (close any emulator using it first: an image another\n"
         "                  process holds open is refused); images of either kind in\n"
         "                  qcow2, VMDK, VDI, VHDX or dynamic VHD are reached through\n"
         "                  qemu-nbd (qemu-utils), which takes QEMU's lock; a disk on\n"
         "                  an NBD server, nbd://HOST[:PORT]/EXPORT or\n"
         "                  nbd+unix:///EXPORT?socket=PATH, is written as an image is;\n"
         "                  A: and B: may be given more than once for a stack of\n"
         "                  diskettes, one inserted at each insert prompt; one image or\n"
         "                  device serves one drive only; drive A: not given is the\n"
         "                  working directory\n"
         "  --keys FILE     run without a terminal, the keys from FILE (- for standard\n"
         "                  input): each byte a key, line ends skipped, <NAME> a named\n"
         "                  key: <Enter> <Esc> <Tab> <S-Tab> <BS> <Left> <Right> <Up>\n"
         "                  <Down> <Home> <End> <PgUp> <PgDn> <Ins> <Del> <F1>...<F12>\n"
         "                  <C-c> (the break) <lt> (a '<') <0xNNNN> (any key code)\n"
         "  --unattended    install the whole stack without a terminal or a key script,\n"
         "                  answering each screen as it comes: F, the proposed paths, C\n"
         "                  while the diskette drive's stack holds a diskette not yet\n"
         "                  inserted, then E; prints a line for each diskette linked and\n"
         "                  puts each error screen on standard error\n"
         "  --windows DOSPATH\n"
         "                  with --unattended: type DOSPATH at the Windows directory\n"
         "                  prompt instead of accepting C:\\WINDOWS\n"
         "  --plain         show the screens as plain lines of text and read the answers\n"
         "                  a line at a time, for screen readers, braille displays,\n"
         "                  serial consoles and logs (no terminal needed, TERM=dumb and\n"
         "                  pipes will do): at each prompt the lines that changed, then\n"
         "                  'key> ' or 'path> PATH'; a line's first character is the\n"
         "                  key, an empty line is Return, a line such as <Esc> is that\n"
         "                  key; at 'path> ' a line replaces the path and an empty line\n"
         "                  accepts it; end of input is the break\n"
         "  --screens FILE  append a picture of the screen to FILE at every key wait\n"
         "                  and at the end\n"
         "  --report FILE   write what the run changed to FILE (- for standard output,\n"
         "                  after the outcome), one tab-separated record a line:\n"
         "                  copy SOURCE DESTINATION BYTES, link FILE SYMBOLS TITLE,\n"
         "                  index DOSPATH BYTES, and last outcome completed or\n"
         "                  outcome aborted REASON; opened before the first screen and\n"
         "                  written however the run then ends (a run refused at the\n"
         "                  start, a locked image say, writes none)\n"
         "  --dry-run       run the whole installation, screens and keys alike, but\n"
         "                  hold every write in memory: no drive is changed; the\n"
         "                  report says what would have changed\n"
         "  --list          print the libraries the index links (number, file, title,\n"
         "                  symbols), then its counter, highest symbol and length\n"
         "  --check         print every inconsistency of the index with the library\n"
         "                  files, one a line; status 1 when there is any\n"
         "  --repair        rebuild the index from the library files found and write\n"
         "                  it wherever an installation would\n"
         "  --library DOSPATH\n"
         "                  a library directory for the three tools above, a DOS path\n"
         "                  such as C:\\VS\\SYMBOLS, in slot order, up to 4 (default:\n"
         "                  the [V&S] section of C:\\WINDOWS\\WIN.INI)\n"
         "  -h, --help      show this text and exit\n"
         "  -V, --version   show the version and exit\n"
         "  --              end of the options\n"
         "\n"
         "Keys:\n"
         "  menu            F (or any key but A) installs; A asks to abort: Y aborts,\n"
         "                  N goes on\n"
         "  path field      type the path; Return accepts it; Backspace and Left erase\n"
         "                  the last character; Home clears the field, End recalls it\n"
         "  insert prompt   C installs the diskette in the drive; E ends and writes the\n"
         "                  index; A asks to abort\n"
         "  error screens   any key\n"
         "  Ctrl-C          quits at once at any prompt; until the index is written at\n"
         "                  the end, every index stays as it was\n"
         "\n"
         "Exit status:\n"
         "  0    the installation completed; --check found nothing wrong; --list or\n"
         "       --repair done\n"
         "  1    the installation was aborted (standard error names the answer or the\n"
         "       error); --check found an inconsistency; --repair wrote nothing\n"
         "  2    usage error, no usable terminal, or no library directory or index for\n"
         "       the tools\n"
         "  3    the key script ran out (standard error names the screen that waited)\n"
         "  4    an output could not be written (standard output, --screens, --report;\n"
         "       standard error names it)\n"
         "  130  break (Ctrl-C)\n"
         "\n"
         "Examples:\n"
         "  libgraft --drive A=DISK1.IMG --drive A=DISK2.IMG --drive C=$HOME/dosc\n"
         "  libgraft --drive A=optional-set.zip --drive C=$HOME/dosc\n"
         "  libgraft --drive A=DISK1.TD0 --drive A=DISK2.CQM --drive A=DISK3.IMG.XZ \\\n"
         "      --drive C=$HOME/dosc\n"
         "  libgraft --drive A=DISK1.QCOW2 --drive C=$HOME/qemu/dos.qcow2\n"
         "  libgraft --drive A=DISK1.IMG --drive C=$HOME/vbox/dos.vdi   (or .vmdk,\n"
         "      .vhdx, a dynamic .vhd)\n"
         "  libgraft --drive A=DISK1.IMG --drive 'C=nbd+unix:///?socket=/tmp/dosc.sock'\n"
         "  cd ~/disks/optional1 && libgraft --drive A=$HOME/disks/optional1 \\\n"
         "      --drive A=$HOME/disks/optional2 --drive C=$HOME/dosc\n"
         "  libgraft --unattended --drive A=DISK1.IMG --drive A=DISK2.IMG \\\n"
         "      --drive A=DISK3.IMG --drive C=$HOME/dosc\n"
         "  libgraft --dry-run --report - --drive C=$HOME/dosc   (from the diskette)\n"
         "  libgraft --check --drive C=$HOME/dosc\n";
}
