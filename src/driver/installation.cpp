/*
 * Carries an installation from directory setup through the index and a series of diskettes to the
 * distribution of the index. The index is found and loaded before anything is copied, and its slot
 * is handed to each later copy, link and distribution step. Linking follows only a copy that ended
 * as Done. The prompt's key steers the loops, and failures are folded into the same results as a
 * user's abort.
 */
#include "driver/installation.h"

#include "console/activity.h"
#include "console/console.h"
#include "console/errors.h"
#include "console/screens.h"
#include "index/catalogue.h"
#include "index/index_file.h"
#include "index/linking.h"
#include "transfer/library_copy.h"
#include "transfer/settings.h"

namespace {

constexpr Byte CONTINUE_LINE[] = "              Press  C  to Continue\r";
constexpr Byte END_LINES[] =
    "              Press  E  to end if no more libraries to be linked\r"
    "              Press  A  to Abort the installation process\r";
constexpr Byte ABORT_LINE[] = "              Press  A  to Abort the installation process\r";
// The four BS bytes step back over "the " of the diskette prompt.
constexpr Byte FIRST_DISKETTE[] = "\b\b\b\bany Optional Library";
// Without BS bytes the "the " stays, giving "the next Optional Library".
constexpr Byte NEXT_DISKETTE[] = "next Optional Library";
constexpr Byte NO_TEXT[] = "";

static_assert(sizeof(CONTINUE_LINE) == 14 + 21 + 1 + 1);
static_assert(sizeof(ABORT_LINE) == 14 + 43 + 1 + 1);
// The E line adds no zero of its own; sizeof(ABORT_LINE) already counts the one that ends both
// lines.
static_assert(sizeof(END_LINES) == 14 + 50 + 1 + sizeof(ABORT_LINE));

}  // namespace

const Byte* const PROMPT_CONTINUE_LINE = CONTINUE_LINE;
const Byte* const PROMPT_END_LINES = END_LINES;
const Byte* const PROMPT_ABORT_LINE = ABORT_LINE;

KeyCode prompt_diskette(ProgramState& state, const Byte* description, const Byte* drive,
                        const Byte* end_lines) {
  const Byte drive_letter[2] = {drive[0], 0};
  // Stacks are numbered from 0, so "B:" or "b:" selects 1.
  state.drives.stacks().insert_next_diskette(upcase_key(drive[0]) - 'A');
  const bool end_offered = end_lines[0] != 0;
  show_screen(state, ScreenNumber::InsertAnotherDiskette,
              {description, drive_letter, floppy_picture(), PROMPT_CONTINUE_LINE,
               end_offered ? end_lines : PROMPT_ABORT_LINE, NO_TEXT});
  for (;;) {
    const KeyCode key = upcase_key(get_key(state, true));
    // The abort is recorded here, so callers need only return Aborted.
    if (key == KeyA) note_user_abort(state);
    if (key == KeyA || key == KeyC || (key == KeyE && end_offered)) return key;
  }
}

Outcome run_installation(ProgramState& state) {
  const Byte drive[3] = {static_cast<Byte>('A' + current_drive(state)), ':', 0};
  set_up_directories(state);
  lock_library_directories(state);
  const FoundSlot found = find_index(state, IndexFileName);
  if (found.search == SlotSearch::NotFound) {
    report_error(state, ErrorNumber::IndexNotFound);
    return Outcome::Aborted;
  }
  const std::uint16_t index_slot = found.slot;
  if (load_index(state, index_slot) == IndexLoad::Failed) {
    report_error(state, ErrorNumber::DriveNotReady);
    return Outcome::Aborted;
  }
  collect_catalogue(state);
  stamp_header(state);

  CopyResult copied = copy_libraries(state, drive, index_slot);
  // E is not offered because nothing has been linked yet. A becomes Failed, which leaves the loop
  // and ends the run at the check below.
  while (copied == CopyResult::NotLibraryDisk) {
    if (prompt_diskette(state, FIRST_DISKETTE, drive, NO_TEXT) == KeyA)
      copied = CopyResult::Failed;
    else
      copied = copy_libraries(state, drive, index_slot);
  }
  if (copied != CopyResult::Done) return Outcome::Aborted;
  if (link_diskette(state, drive, index_slot) != LinkResult::Done) return Outcome::Aborted;

  KeyCode reply = 0;
  do {
    reply = prompt_diskette(state, NEXT_DISKETTE, drive, PROMPT_END_LINES);
    // In a do-while, continue jumps to the condition, so E and A leave the loop here.
    if (reply != KeyC) continue;
    copied = copy_libraries(state, drive, index_slot);
    // A diskette that is no library diskette is asked for again.
    if (copied == CopyResult::Failed)
      reply = KeyA;
    else if (copied == CopyResult::Done &&
             link_diskette(state, drive, index_slot) != LinkResult::Done)
      reply = KeyA;
  } while (reply != KeyE && reply != KeyA);
  // A failed copy or link also arrives here as KeyA; only E reaches the distribution.
  if (reply == KeyA) return Outcome::Aborted;
  return distribute_index(state, index_slot);
}
