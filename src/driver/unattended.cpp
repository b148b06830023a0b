#include "driver/unattended.h"

#include <string_view>
#include <utility>

#include "base/cp437.h"
#include "base/key_codes.h"
#include "driver/installation.h"

namespace {

// A screen that keeps asking after its plan is spent has found no answer that moves it on: the
// run is ended rather than left waiting for ever. The longest plan (the Windows directory typed)
// takes 54 waits.
constexpr int MostWaitsOnOneScreen = 200;

// The menu's key that starts the installation.
constexpr KeyCode KeyInstall = 'F';

// A count with its noun, singular for one ("1 library file", "4 library files").
std::string counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The last component of a host path: the name a diskette was given under.
std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A zero-terminated code page 437 text as UTF-8.
std::string utf8(const Byte* text) {
  std::string converted;
  for (const Byte* p = text; *p != 0; ++p) append_cp437_utf8(converted, *p);
  return converted;
}

// The text of a code page 437 line up to its CR, without the blanks in front.
std::string first_line(const Byte* lines) {
  std::string text;
  for (const Byte* p = lines; *p != 0 && *p != '\r'; ++p) text.push_back(static_cast<char>(*p));
  return text.substr(std::min(text.find_first_not_of(' '), text.size()));
}

// Whether any row of the screen holds the text.
bool screen_shows(const ScreenCells& cells, const std::string& text) {
  for (const auto& row : cells.character) {
    const std::string_view line(reinterpret_cast<const char*>(row.data()), row.size());
    if (line.find(text) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

UnattendedAnswers::UnattendedAnswers(std::string windows, UnattendedLines lines)
    : windows_path(std::move(windows)), out(std::move(lines)) {}

void UnattendedAnswers::attach(const ProgramState& run_state, const ScreenCells& screen) {
  state = &run_state;
  cells = &screen;
}

std::string UnattendedAnswers::drive_text() const {
  return std::string(1, static_cast<char>('A' + state->drives.stacks().current_drive())) + ":";
}

std::string UnattendedAnswers::diskette_name() const {
  return file_name_of(state->drives.stacks().inserted_path(state->drives.stacks().current_drive()));
}

KeyCode UnattendedAnswers::next_key(Awaited awaited) {
  if (state->console.ScreensShown != planned_for || waits_on_screen == 0) {
    planned_for = state->console.ScreensShown;
    waits_on_screen = 0;
    plan.clear();
    plan_screen();
  }
  if (++waits_on_screen > MostWaitsOnOneScreen)
    throw ProgramEnd{exit_code(ExitStatus::ScriptSpent),
                     "libgraft: the unattended answers found no way past screen " +
                         std::to_string(static_cast<int>(state->console.Screen)) + " after " +
                         std::to_string(MostWaitsOnOneScreen) + " keys"};
  // The abort question comes only where the answers asked for it.
  if (awaited == Awaited::AbortQuestion) return abort_planned ? KeyY : KeyN;
  if (plan.empty()) plan_screen();
  const KeyCode key = plan.front();
  plan.pop_front();
  return key;
}

void UnattendedAnswers::plan_screen() {
  switch (state->console.Screen) {
    case ScreenNumber::Menu:
      // The diskette in the drive at the start is the first to be installed.
      installing = true;
      installing_name = diskette_name();
      plan.push_back(KeyInstall);
      return;
    case ScreenNumber::WindowsDirectory:
      if (!windows_path.empty()) {
        plan.push_back(KeyHome);
        for (const char c : windows_path) plan.push_back(static_cast<unsigned char>(c));
      }
      plan.push_back(KeyEnter);
      return;
    case ScreenNumber::LibrariesDirectory:
      plan.push_back(KeyEnter);
      return;
    case ScreenNumber::InsertAnotherDiskette:
      plan_insert_prompt();
      return;
    case ScreenNumber::ErrorDetected:
    case ScreenNumber::ErrorInIndex:
    case ScreenNumber::NotLibraryDisk:
      installing = false;
      // Once for each error screen shown, at its first wait.
      if (waits_on_screen == 0) {
        const AbortRecord& record = state->abort_record;
        std::string line;
        if (state->console.Screen == ScreenNumber::ErrorDetected)
          line = out.error_text(*state);
        else if (state->console.Screen == ScreenNumber::ErrorInIndex)
          line = "libgraft: " + utf8(record.name.data()) + " is in no library directory";
        else
          line = "libgraft: " + drive_text() + " " + diskette_name() + " is not a library diskette";
        out.error(line);
        error_told = true;
        told_record = record;
      }
      plan.push_back(KeyEnter);
      return;
    default:
      plan.push_back(KeyEnter);
      return;
  }
}

void UnattendedAnswers::plan_insert_prompt() {
  if (waits_on_screen == 0) tell_linked();
  const int drive = state->drives.stacks().current_drive();
  if (!state->drives.stacks().diskettes_left(drive).empty()) {
    plan.push_back(KeyC);
    installing = true;
    installing_name = diskette_name();
    if (state->report != nullptr) {
      copies_before = state->report->copies;
      links_before = state->report->links;
      symbols_before = state->report->symbols;
    }
    return;
  }
  if (screen_shows(*cells, first_line(PROMPT_END_LINES))) {
    plan.push_back(KeyE);
    return;
  }
  // The prompt for a first library diskette takes only C and A: with the stack spent the run
  // can only be aborted.
  abort_planned = true;
  spent = drive_text();
  plan.push_back(KeyA);
}

void UnattendedAnswers::tell_linked() {
  if (!installing || state->report == nullptr) return;
  installing = false;
  const RunReport& report = *state->report;
  out.linked(drive_text() + " " + installing_name + ": " +
             counted(report.copies - copies_before, "library file", "library files") + " copied, " +
             counted(report.links - links_before, "library", "libraries") + " linked, " +
             counted(report.symbols - symbols_before, "symbol", "symbols"));
}

bool UnattendedAnswers::told(const AbortRecord& record) const {
  return error_told && record == told_record;
}
