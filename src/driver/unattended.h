#pragma once
// The unattended answers: a source of keys that answers each screen of an installation as a user
// who installs the whole stack would, looking at the screen that is really up, and that says
// what the run did as it goes (a line for each diskette linked, one for each error screen).

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "run/state.h"
#include "screen/key_source.h"
#include "screen/screen_cells.h"

// Where the answers say what happened, one line at a time, without its line end.
struct UnattendedLines {
  std::function<void(const std::string&)> linked;  // standard output: what a diskette brought
  std::function<void(const std::string&)> error;   // standard error: an error screen
  // The line that names the error of the error screen now shown, as the end of the run would
  // name it ("libgraft: error #13: Destination disk is full.").
  std::function<std::string(const ProgramState&)> error_text;
};

// Answers every key wait of one run: F at the menu; the proposed path, or the Windows directory
// it was given, at the path prompts; C at an insert prompt while the diskette drive's stack
// holds a diskette not yet inserted, E once it holds none, and A then Y where E is not offered;
// any key at an error screen. Each screen is answered by its own plan of keys, made at its first
// wait, so that an error screen in the middle shifts nothing.
class UnattendedAnswers : public KeySource {
 public:
  /// Answers with windows typed at the Windows directory prompt (empty: the proposed path), and
  /// says what happened through the lines.
  UnattendedAnswers(std::string windows, UnattendedLines lines);

  /// Looks at this run's state (its console, drives and report, which must be set) and screen.
  void attach(const ProgramState& state, const ScreenCells& screen);
  /// The answer for the wait now under way.
  KeyCode next_key(Awaited awaited) override;
  /// Whether the line for an error screen that left this record was already said, so that the
  /// end of the run need not say it again.
  bool told(const AbortRecord& record) const;
  /// The drive text ("A:") of the stack that ran out where the run could only be aborted, or
  /// the empty text when the answers never had to abort it.
  const std::string& spent_drive() const { return spent; }

 private:
  // The keys for the screen now shown, made at its first wait.
  void plan_screen();
  // The insert prompt: C, E, or A (then Y at the question).
  void plan_insert_prompt();
  // Says what the diskette whose installation began at the last C brought, if it was linked.
  void tell_linked();
  // The name the diskette now in the current drive was given under, and the drive text.
  std::string diskette_name() const;
  std::string drive_text() const;

  std::string windows_path;
  UnattendedLines out;
  const ProgramState* state = nullptr;
  const ScreenCells* cells = nullptr;
  std::uint32_t planned_for = 0;  // ScreensShown of the screen the plan answers
  std::deque<KeyCode> plan;
  int waits_on_screen = 0;
  bool abort_planned = false;
  // The diskette being installed since the last C (or the start), and the report's counts then.
  bool installing = false;
  std::string installing_name;
  std::size_t copies_before = 0;
  std::size_t links_before = 0;
  std::uint64_t symbols_before = 0;
  bool error_told = false;
  AbortRecord told_record;
  std::string spent;
};
