#pragma once
// Program entry: the disk-error handler, the four buffers, the start-drive check, the menu and
// the outcome.

#include <cstdint>

#include "base/exit_status.h"
#include "base/key_codes.h"
#include "console/console.h"
#include "run/state.h"

/// Runs the whole program once on the state: menu, installation and outcome. The exit status
/// of the outcome: Completed, or Aborted with the cause in state.abort_record. Throws
/// ProgramEnd when a display ends the run at once (a break, a spent key script).
ExitStatus program_main(ProgramState& state);

// How obtaining the four buffers ended; the values are those the entry has always passed up,
// the abort being the key code of A.
enum class BufferAllocation : std::uint16_t { Obtained = 0, Aborted = KeyA };

/// Obtains the four buffers; Obtained, or Aborted after the error screen when any is missing.
BufferAllocation allocate_buffers(ProgramState& state);
/// Empties the catalogue and the four directory slots.
void reset_state(ProgramState& state);
/// Floppy when the current drive is A: or B:, NotFloppy otherwise.
DriveKind started_from_floppy(ProgramState& state);
/// Makes failing writes come back as failed calls instead of signals (SIGPIPE, SIGXFSZ).
void install_disk_error_handler(ProgramState& state);
/// Puts back what install_disk_error_handler replaced.
void restore_disk_error_handler(ProgramState& state);
/// The host's count of free 4096-byte items, estimated from its available memory.
std::size_t estimate_free_blocks();
