#include "driver/index_tools.h"

#include <cstring>
#include <ostream>

#include "base/cp437.h"
#include "driver/entry.h"
#include "index/index_checks.h"
#include "index/index_file.h"
#include "index/index_rebuild.h"
#include "index/library_files.h"
#include "screen/memory_display.h"
#include "transfer/library_copy.h"
#include "transfer/paths.h"
#include "transfer/settings.h"

namespace {

constexpr Byte WINDOWS_DIRECTORY[] = "C:\\WINDOWS";
constexpr Byte SETTINGS_FILE[] = "WIN.INI";
constexpr std::size_t SymbolSlot = 1;
constexpr int LibraryIdShift = 9;
constexpr std::size_t IndexHeaderBytes = 2 * std::size_t{FirstSymbolNumber};

// One run of a tool: a program state of its own over the caller's drives. The display is never
// drawn on; the state needs one.
struct ToolRun {
  MemoryDisplay display;
  ProgramState state;
  IndexCopies copies;
  std::ostream& out;
  std::ostream& err;

  ToolRun(DosDrives& drives, std::ostream& output, std::ostream& errors)
      : state(display, drives), out(output), err(errors) {
    state.buffers.SymbolIndex = std::make_unique<Byte[]>(SymbolIndexBytes);
    state.buffers.LibraryCatalogue = std::make_unique<std::uint16_t[]>(CatalogueEntries);
    state.buffers.CatalogueBackup = std::make_unique<Byte[]>(CatalogueBytes);
    // A write into a full disk or a closed output comes back as a failed write, never a signal.
    install_disk_error_handler(state);
  }
  ~ToolRun() { restore_disk_error_handler(state); }
  ToolRun(const ToolRun&) = delete;
  ToolRun& operator=(const ToolRun&) = delete;
};

// A code page 437 line as UTF-8; the tabs between its fields stay tabs.
std::string utf8(const std::string& text) {
  std::string converted;
  for (const char c : text) {
    if (c == '\t')
      converted.push_back(c);
    else
      append_cp437_utf8(converted, static_cast<Byte>(c));
  }
  return converted;
}

void message(ToolRun& run, const std::string& text) {
  run.err << "libgraft: " << utf8(text) << "\n";
}

void write_lines(ToolRun& run, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) run.out << utf8(line) << "\n";
}

// The status, unless the output could not be written.
ExitStatus finish(ToolRun& run, ExitStatus status) {
  run.out.flush();
  if (run.out) return status;
  message(run, "cannot write the output");
  return ExitStatus::OutputFailed;
}

std::string directory_list(const ProgramState& state) {
  std::string list;
  for (const auto& slot : state.LibraryDirectories) {
    if (slot[0] == 0) continue;
    if (!list.empty()) list += ", ";
    list += host_chars(slot.data());
  }
  return list;
}

// The --library paths into slots 0 on; false after a message.
bool take_library_paths(ToolRun& run, const std::vector<std::string>& libraries) {
  if (libraries.size() > DirectorySlotCount) {
    message(run, "at most 4 library directories can be given");
    return false;
  }
  for (std::size_t slot = 0; slot < libraries.size(); ++slot) {
    const std::string& path = libraries[slot];
    if (path.empty() || path.size() > DirectorySlotBytes - 1 ||
        path.find('\0') != std::string::npos) {
      message(run, "the library directory '" + path + "' is not a DOS path of 1 to 53 characters");
      return false;
    }
    std::memcpy(run.state.LibraryDirectories[slot].data(), path.data(), path.size());
  }
  return true;
}

// Slots 1 and 2 from the [V&S] section of C:\WINDOWS\WIN.INI, as the installation reads them;
// false after a message when they name no symbol-library directory.
bool take_settings(ToolRun& run) {
  const std::string settings = "C:\\WINDOWS\\WIN.INI";
  StreamPointer stream = open_in_dir(run.state.drives, WINDOWS_DIRECTORY, SETTINGS_FILE, "rt");
  if (!stream) {
    message(run, file_exists_in_dir(run.state.drives, WINDOWS_DIRECTORY, SETTINGS_FILE)
                     ? "cannot read " + settings
                     : "no library directory: there is no " + settings +
                           " (name the directories with --library)");
    return false;
  }
  parse_settings(run.state, *stream);
  const bool read_error = stream->error();
  close_stream(stream);
  if (read_error) {
    message(run, "cannot read " + settings);
    return false;
  }
  if (run.state.LibraryDirectories[SymbolSlot][0] == 0) {
    message(run, "no library directory: " + settings +
                     " gives no SYMBOLS= in its [V&S] section (name the directories with "
                     "--library)");
    return false;
  }
  return true;
}

// The first library directory that another run holds, or the empty text: that run is writing
// there, so its files and index are half made and no tool may judge or rewrite them. The lock
// taken here is held to the end of the tool, so that no run starts writing meanwhile.
std::string directory_in_use(ToolRun& run) {
  for (const auto& slot : run.state.LibraryDirectories) {
    if (slot[0] == 0) continue;
    if (run.state.drives.hold_library_directory(host_chars(slot.data())) ==
        DirectoryLockResult::InUse)
      return host_chars(slot.data());
  }
  return {};
}

// Why the index of the slot cannot be loaded as an installation loads it: longer than the
// 64000 bytes the program holds (the rest would be cut off unseen), or shorter than its header
// (an empty file); the empty text when it can.
std::string load_problem(const IndexCopies& copies) {
  const std::size_t slot = copies.index.slot;
  const std::size_t bytes = copies.bytes[slot].size();
  const std::string named = copies.paths[slot] + " is " + std::to_string(bytes) + " bytes";
  if (bytes > SymbolIndexBytes)
    return named + ", longer than the " + std::to_string(SymbolIndexBytes) +
           " bytes libgraft loads";
  if (bytes < IndexHeaderBytes)
    return named + ", shorter than its " + std::to_string(IndexHeaderBytes) + "-byte header";
  return {};
}

// Finds the library directories and loads the index from the first that holds one;
// ExitStatus::Completed, or the status after a message.
ExitStatus prepare(ToolRun& run, const std::vector<std::string>& libraries) {
  const bool found = libraries.empty() ? take_settings(run) : take_library_paths(run, libraries);
  if (!found) return ExitStatus::Usage;
  if (const std::string held = directory_in_use(run); !held.empty()) {
    message(run, held + " is in use by another run of libgraft");
    return ExitStatus::Aborted;
  }
  read_index_copies(run.state, run.copies);
  if (run.copies.index.search != SlotSearch::Found) {
    message(run, "no INDEX.VSL in the library directories " + directory_list(run.state));
    return ExitStatus::Usage;
  }
  const std::uint16_t slot = run.copies.index.slot;
  if (run.copies.found[slot] == IndexCopy::Unreadable) {
    message(run, "cannot read " + run.copies.paths[slot]);
    return ExitStatus::Aborted;
  }
  load_index_image(run.state, run.copies.bytes[slot]);
  return ExitStatus::Completed;
}

// Why the library files cannot be relinked, or the empty text.
std::string relink_problem(const LibraryFiles& files) {
  if (!files.unreadable_directories.empty())
    return "cannot read the directory " + files.unreadable_directories.front();
  for (const LibraryFile& library : files.by_id)
    if (library.slot >= 0 && !library.problem.empty())
      return library.path + " cannot be linked: " + library.problem;
  return {};
}

std::string line_with_tabs(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& field : fields) line += (line.empty() ? "" : "\t") + field;
  return line;
}

}  // namespace

ExitStatus list_index(DosDrives& drives, const std::vector<std::string>& libraries,
                      std::ostream& out, std::ostream& err) {
  ToolRun run(drives, out, err);
  if (const ExitStatus status = prepare(run, libraries); status != ExitStatus::Completed)
    return status;
  // A listing of what could be loaded would pass a cut index off as whole.
  if (const std::string problem = load_problem(run.copies); !problem.empty()) {
    message(run, problem);
    return ExitStatus::Aborted;
  }
  write_lines(run, index_listing(run.state, run.copies));
  return finish(run, ExitStatus::Completed);
}

ExitStatus check_index(DosDrives& drives, const std::vector<std::string>& libraries,
                       std::ostream& out, std::ostream& err) {
  ToolRun run(drives, out, err);
  if (const ExitStatus status = prepare(run, libraries); status != ExitStatus::Completed)
    return status;
  LibraryFiles files;
  find_library_files(run.state, run.copies.index.slot, files);
  const std::vector<std::string> lines = index_inconsistencies(run.state, run.copies, files);
  write_lines(run, lines);
  if (lines.empty())
    run.out << "no inconsistency\n";
  else
    run.out << lines.size() << (lines.size() == 1 ? " inconsistency\n" : " inconsistencies\n");
  return finish(run, lines.empty() ? ExitStatus::Completed : ExitStatus::Aborted);
}

ExitStatus repair_index(DosDrives& drives, const std::vector<std::string>& libraries,
                        std::ostream& out, std::ostream& err) {
  ToolRun run(drives, out, err);
  if (const ExitStatus status = prepare(run, libraries); status != ExitStatus::Completed)
    return status;
  const std::string untouched = "; every index is left as it was";
  // Rebuilt from what could be loaded, such an index would be one of the program's own making
  // (no banner or titles from an empty file, the words past 64000 bytes lost): libgraft never
  // makes an index of its own.
  if (const std::string problem = load_problem(run.copies); !problem.empty()) {
    message(run, problem + ", and libgraft makes no index of its own" + untouched);
    return ExitStatus::Aborted;
  }
  // The repair writes where an installation writes, so it keeps out of a directory that a run
  // is installing into, as an installation does.
  try {
    lock_library_directories(run.state);
  } catch (const ProgramEnd& refused) {
    run.err << refused.message << "\n";
    return ExitStatus::Aborted;
  }
  // An index whose old bytes are unknown could not be put back after a failed write.
  for (std::size_t slot = 0; slot < DirectorySlotCount; ++slot) {
    if (run.copies.found[slot] == IndexCopy::Unreadable) {
      message(run, "cannot read " + run.copies.paths[slot] + untouched);
      return ExitStatus::Aborted;
    }
  }
  const std::uint16_t index_slot = run.copies.index.slot;
  LibraryFiles files;
  find_library_files(run.state, index_slot, files);
  if (const std::string problem = relink_problem(files); !problem.empty()) {
    message(run, problem + untouched);
    return ExitStatus::Aborted;
  }

  std::vector<std::string> lines;
  std::array<bool, HighestLibraryId + 1> linked_before{};
  for (std::size_t k = FirstSymbolNumber; k < run.state.index.IndexWordCount; ++k)
    linked_before[index_word(run.state, k) >> LibraryIdShift] = true;
  for (int id = 1; id <= HighestLibraryId; ++id) {
    if (linked_before[static_cast<std::size_t>(id)] &&
        files.by_id[static_cast<std::size_t>(id)].slot < 0)
      lines.push_back(
          line_with_tabs({"drop", std::to_string(id), "DLIB" + std::to_string(id) + ".VSL"}));
  }

  const std::vector<std::uint16_t> slots = rebuild_index(run.state, files, index_slot);
  if (slots.empty()) {
    message(run,
            "no library file in the library directories " + directory_list(run.state) + untouched);
    return ExitStatus::Aborted;
  }
  std::string failure;
  if (!write_index_everywhere(run.state, slots, run.copies, failure)) {
    message(run, failure);
    return ExitStatus::Aborted;
  }
  for (int id = 1; id <= HighestLibraryId; ++id) {
    const LibraryFile& library = files.by_id[static_cast<std::size_t>(id)];
    if (library.slot < 0) continue;
    Byte title[TitleBytes + 1];
    library_title(run.state, id, title);
    lines.push_back(line_with_tabs(
        {"link", library.path, std::to_string(library.symbols.size()), host_chars(title)}));
  }
  const std::string bytes = std::to_string(2 * std::size_t{run.state.index.IndexWordCount});
  for (const std::uint16_t slot : slots)
    lines.push_back(line_with_tabs({"index", run.copies.paths[slot], bytes}));
  write_lines(run, lines);
  return finish(run, ExitStatus::Completed);
}
