#include "driver/input_notes.h"

#include <stdlib.h>

#include <cstring>
#include <memory>

#include "base/cp437.h"
#include "console/errors.h"
#include "screen/memory_display.h"
#include "transfer/settings.h"

namespace {

constexpr char DefaultWindows[] = "C:\\WINDOWS";
constexpr char ProposedLibrary[] = "C:\\WINDOWS\\V&S\\SYMBOLS";
constexpr int FixedDisk = 2;  // C:

// The drive a DOS path names by its letter, or -1 for a path that names none.
int drive_of(const std::string& dos_path) {
  if (dos_path.size() < 2 || dos_path[1] != ':') return -1;
  const char letter = dos_path[0];
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  return -1;
}

// Whether the user left the drive out: drive A: not given is the working directory.
bool not_given(const DriveMap& map, int drive) {
  return drive > 0 && map.directories[static_cast<std::size_t>(drive)].empty();
}

std::string letter(int drive) {
  return std::string(1, static_cast<char>('A' + drive)) + ":";
}

std::string note_start(int drive) {
  return "libgraft: note: " + letter(drive) + " is not given (--drive " +
         std::string(1, static_cast<char>('A' + drive)) + "=PATH); ";
}

// A zero-terminated code page 437 text as UTF-8.
std::string utf8(const Byte* text) {
  std::string converted;
  for (const Byte* p = text; *p != 0; ++p) append_cp437_utf8(converted, *p);
  return converted;
}

// The host's own spelling of a path (links followed), or the path as given.
std::string real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  return resolved ? std::string(resolved.get()) : path;
}

// Whether the host directory holds the path (or is it).
bool holds(const std::string& directory, const std::string& path) {
  if (directory.empty()) return false;
  if (path == directory) return true;
  const std::string prefix = directory.back() == '/' ? directory : directory + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::vector<std::string> missing_drive_notes(DosDrives& drives, const DriveMap& map,
                                             const std::string& windows) {
  const std::string windows_directory = windows.empty() ? DefaultWindows : windows;
  std::vector<std::string> notes;
  const int windows_drive = drive_of(windows_directory);
  if (windows_drive >= 0 && not_given(map, windows_drive)) {
    notes.push_back(note_start(windows_drive) + "WIN.INI and the library directories on " +
                    letter(windows_drive) + " cannot be found");
    return notes;
  }
  // The settings as the installation reads them, on a state of their own: nothing is shown.
  MemoryDisplay display;
  ProgramState state(display, drives);
  std::array<Byte, DirectorySlotBytes> directory{};
  std::memcpy(directory.data(), windows_directory.data(),
              std::min(windows_directory.size(), DirectorySlotBytes - 1));
  if (read_windows_settings(state, directory.data()) == SymbolsSetting::Absent) {
    if (not_given(map, FixedDisk))
      notes.push_back(note_start(FixedDisk) + "the proposed library directory " + ProposedLibrary +
                      " cannot be found");
    return notes;
  }
  for (const auto& slot : state.LibraryDirectories) {
    if (slot[0] == 0) continue;
    const std::string library = utf8(slot.data());
    const int drive = drive_of(library);
    if (drive >= 0 && not_given(map, drive))
      notes.push_back(note_start(drive) + "the library directory " + library + " cannot be found");
  }
  return notes;
}

std::string start_drive_reason(const DriveStacks& stacks, const std::string& working_directory) {
  const int drive = stacks.current_drive();
  if (drive <= 1) return {};
  const std::string directory = stacks.drive_directory(drive);
  if (!directory.empty() && holds(real_path(directory), real_path(working_directory))) {
    const std::string start =
        "started on " + letter(drive) + ", the directory drive holding the working directory; ";
    // Images in A: make A: current only where the working directory is on no drive.
    if (stacks.holds_image(0))
      return start + "with the diskettes as images in A:, start outside the directories given";
    return start + "give the diskettes as --drive A=...";
  }
  return "started on " + letter(drive) +
         ", as the working directory is on none of the drives given and A: holds no diskette "
         "image; start from inside the first diskette's directory, or give the diskettes as "
         "--drive A=...";
}

std::string abort_line(const ProgramState& state, const std::string& start_reason) {
  const std::string line = abort_explanation(state.abort_record);
  if (state.abort_record.cause != AbortCause::ErrorMessage) return line;
  if (state.abort_record.error_number == ErrorNumber::NotFromFloppy && !start_reason.empty())
    return line + " (" + start_reason + ")";
  if (state.abort_record.error_number != ErrorNumber::IndexNotFound) return line;
  std::string searched;
  for (const auto& slot : state.LibraryDirectories) {
    if (slot[0] == 0) continue;
    searched += (searched.empty() ? "" : ", ") + utf8(slot.data());
  }
  return searched.empty() ? line : line + " (searched " + searched + ")";
}
