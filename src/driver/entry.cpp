/*
 * Runs one installation from start to exit status. program_main brackets the run with the
 * disk-error handler and turns the resulting Outcome into both the closing screen and the exit
 * status. In between, run_to_outcome goes through the buffers, the start drive and the menu, and
 * the first step that fails or is declined ends it as Aborted. The steps share nothing but the
 * ProgramState, which owns the buffers.
 */
#include "driver/entry.h"

#include <new>
#include <optional>

#include "console/console.h"
#include "console/errors.h"
#include "console/screens.h"
#include "driver/installation.h"
#include "platform/available_memory.h"

namespace {

constexpr Byte ABORTED_OUTCOME[] = "LIBGRAFT aborted.\r";
constexpr Byte COMPLETED_OUTCOME[] =
    "Installation and linking of optional libraries completed successfully.\rEnd of LIBGRAFT.";

// Used when the host cannot tell its available memory: 8 blocks of 4096 bytes, 32768 in all.
constexpr std::size_t FallbackFreeBlocks = 8;

// Steps 3 to 7 of the run: buffers, start drive, menu and installation.
Outcome run_to_outcome(ProgramState& state) {
  // Must come before reset_state, which writes through LibraryCatalogue without a null check.
  if (allocate_buffers(state) == BufferAllocation::Aborted) return Outcome::Aborted;
  reset_state(state);
  if (started_from_floppy(state) == DriveKind::NotFloppy) {
    report_error(state, ErrorNumber::NotFromFloppy);
    return Outcome::Aborted;
  }
  show_screen(state, ScreenNumber::Menu);
  // Every key but a confirmed A starts the installation, a declined A included.
  if (get_key(state, true) == KeyA) {
    note_user_abort(state);
    return Outcome::Aborted;
  }
  return run_installation(state);
}

// Step 8: the cleared screen with the outcome text from column 0 of row 2.
void show_outcome(ProgramState& state, const Byte* outcome) {
  clear_screen(state);
  set_cursor(state, 0, 2);
  write_text(state, outcome);
  // Keeping the bare pointer is sound because both outcome texts have static storage.
  state.outcome = outcome;
}

}  // namespace

ExitStatus program_main(ProgramState& state) {
  install_disk_error_handler(state);
  hide_cursor(state);
  Outcome result = Outcome::Aborted;
  try {
    result = run_to_outcome(state);
  } catch (...) {
    // A break or a spent key script ends the run at once, with nothing more written; the host
    // restores the terminal, and the signal dispositions go back here.
    restore_disk_error_handler(state);
    throw;
  }
  const bool aborted = result == Outcome::Aborted;
  show_outcome(state, aborted ? ABORTED_OUTCOME : COMPLETED_OUTCOME);
  restore_cursor(state);
  restore_disk_error_handler(state);
  return aborted ? ExitStatus::Aborted : ExitStatus::Completed;
}

BufferAllocation allocate_buffers(ProgramState& state) {
  Buffers& buffers = state.buffers;
  buffers.SymbolIndex.reset(new (std::nothrow) Byte[SymbolIndexBytes]);
  buffers.LibraryCatalogue.reset(new (std::nothrow) std::uint16_t[CatalogueEntries]);
  buffers.CatalogueBackup.reset(new (std::nothrow) Byte[CatalogueBytes]);
  std::size_t blocks = state.free_block_estimate;
  if (blocks > MaximumCopyBlocks) blocks = MaximumCopyBlocks;
  buffers.CopyBuffer.reset();
  buffers.CopyBufferSize = 0;
  // Tries ever smaller sizes until one is granted: an estimate of 3 asks for 12288, then 8192,
  // then 4096 bytes. An estimate of 0 skips the loop, leaves the buffer null and ends in the error
  // below.
  while (!buffers.CopyBuffer && blocks != 0) {
    const std::size_t size = blocks * CopyBlockBytes;
    buffers.CopyBuffer.reset(new (std::nothrow) Byte[size]);
    buffers.CopyBufferSize = static_cast<std::uint16_t>(size);
    --blocks;
  }
  static_assert(MaximumCopyBlocks * CopyBlockBytes <= 0xFFFF, "CopyBufferSize is 16 bits");
  if (!buffers.CatalogueBackup || !buffers.LibraryCatalogue || !buffers.SymbolIndex ||
      !buffers.CopyBuffer) {
    report_error(state, ErrorNumber::NotEnoughMemory);
    return BufferAllocation::Aborted;
  }
  return BufferAllocation::Obtained;
}

void reset_state(ProgramState& state) {
  // The array came from new without an initializer, so its entries are indeterminate until this
  // loop.
  for (std::size_t i = 0; i < CatalogueEntries; ++i) state.buffers.LibraryCatalogue[i] = 0;
  // A zero first byte is enough to mark a slot empty; the bytes after it keep their old values.
  for (auto& slot : state.LibraryDirectories) slot[0] = 0;
}

DriveKind started_from_floppy(ProgramState& state) {
  // Drives count from 0 for A:, so B: is 1 and C:, at 2, is the first refused.
  return current_drive(state) <= 1 ? DriveKind::Floppy : DriveKind::NotFloppy;
}

void install_disk_error_handler(ProgramState& state) {
  ignore_write_signals(state.disk_error_handler);
}

void restore_disk_error_handler(ProgramState& state) {
  restore_write_signals(state.disk_error_handler);
}

std::size_t estimate_free_blocks() {
  const std::optional<std::size_t> available = available_memory_bytes();
  // The division rounds down: 10000 available bytes give 2 blocks, and fewer than 4096 give 0.
  return available ? *available / CopyBlockBytes : FallbackFreeBlocks;
}
