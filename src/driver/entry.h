#pragma once
// Program entry: the disk-error handler, the four buffers, the start-drive check, the menu and
// the outcome.

#include <cstdint>

#include "base/exit_status.h"
#include "run/state.h"

/// Runs the whole program once on the state: menu, installation and outcome. The exit status
/// of the outcome: Completed, or Aborted with the cause in state.abort_record. Throws
/// ProgramEnd when a display ends the run at once (a break, a spent key script).
ExitStatus program_main(ProgramState& state);
/// Obtains the four buffers; 0, or KeyA (the abort) after error #5 when any is missing.
std::uint16_t allocate_buffers(ProgramState& state);
/// Empties the catalogue and the four directory slots.
void reset_state(ProgramState& state);
/// 1 when the current drive is A: or B:, 0 otherwise.
std::uint16_t started_from_floppy(ProgramState& state);
/// Makes failing writes come back as failed calls instead of signals (SIGPIPE, SIGXFSZ).
void install_disk_error_handler(ProgramState& state);
/// Puts back what install_disk_error_handler replaced.
void restore_disk_error_handler(ProgramState& state);
/// The host's count of free 4096-byte items, estimated from its available memory.
std::size_t estimate_free_blocks();
