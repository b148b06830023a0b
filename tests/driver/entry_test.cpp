/*
 * Runs program_main against temporary directories, with a display that takes keys from a queue and
 * records the screen at each wait for a key. A test queues its keys, runs the program, then
 * compares the recorded pictures, the final screen, the outcome text and the cursor. When the
 * queue is empty at a wait, ProgramEnd is thrown, which lets a test stop the program at a chosen
 * prompt. The remaining tests call single steps directly: allocating buffers, resetting state,
 * telling a floppy start and switching signal dispositions.
 */
#include "driver/entry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/errors.h"
#include "expected_screens.h"
#include "test_support.h"

namespace {

// A fresh program on the recording display; drive A: is a temporary directory and the working
// directory is inside it unless another one is given.
struct RecordedProgram {
  // The order of the members matters: they are destroyed in reverse, so state goes before drives,
  // and drives before the display, files and directories that were handed to them.
  TempDir floppy;
  TempDir elsewhere;
  FailingFiles files;
  WaitRecordingDisplay display;
  std::unique_ptr<DosDrives> drives;
  std::unique_ptr<ProgramState> state;

  // The other directory is not in the drive map, so starting there puts the program on no mapped
  // drive at all.
  explicit RecordedProgram(bool start_elsewhere = false) {
    drives = std::make_unique<DosDrives>(files, drive_map({{'A', floppy.path}}),
                                         start_elsewhere ? elsewhere.path : floppy.path);
    state = std::make_unique<ProgramState>(display, *drives);
  }
};

const char* const QUESTION = "Are you sure you want to abort (press Y or N)?";

// The screen as the program leaves it: only the listed rows (from row 0) hold text.
void expect_final_screen(const MemoryDisplay& display, const std::vector<std::string>& rows) {
  // Rows past the end of the list must be blank, so text left over from the menu or a prompt fails
  // the check.
  for (int r = 0; r < ScreenRows; ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    EXPECT_EQ(display.trimmed_row(r),
              r < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(r)] : "");
  }
}

const std::vector<std::string> ABORTED_SCREEN = {"", "", "LIBGRAFT aborted."};
const std::vector<std::string> COMPLETED_SCREEN = {
    "", "", "Installation and linking of optional libraries completed successfully.",
    "End of LIBGRAFT."};

// The disposition of a signal as it stands.
void (*disposition(int signal_number))(int) {
  // With a null new action, sigaction only reports the current one and changes nothing.
  struct sigaction current {};
  sigaction(signal_number, nullptr, &current);
  return current.sa_handler;
}

// Does nothing; its address differs from both SIG_DFL and SIG_IGN, so a restored handler can be
// told from a reset one.
void test_signal_handler(int) {}

}  // namespace

TEST(ProgramMain, AbortConfirmedAtTheMenuEndsWithTheAbortedOutcome) {
  const char* answers[] = {"AY", "ay", "Ay"};
  for (const char* keys : answers) {
    SCOPED_TRACE(keys);
    RecordedProgram program;
    program.display.type(keys);
    EXPECT_EQ(program_main(*program.state), ExitStatus::Aborted);
    EXPECT_EQ(abort_explanation(program.state->abort_record),
              "libgraft: aborted at the user's answer");
    // Two waits mean two pictures: the menu, then the question on row 24. The ASSERT stops the
    // test before the lines below index a picture that does not exist.
    ASSERT_EQ(program.display.pictures.size(), 2u);
    EXPECT_EQ(program.display.pictures[0][0], expected::MenuTitle);
    EXPECT_EQ(program.display.pictures[1][24], QUESTION);
    expect_final_screen(program.display, ABORTED_SCREEN);
    // The outcome text stands on row 2 and ends in a carriage return, which takes the cursor to
    // column 0 of row 3. The console's own position and the display's must agree on that.
    EXPECT_EQ(program.state->console.CursorColumn, 0);
    EXPECT_EQ(program.state->console.CursorRow, 3);
    EXPECT_EQ(program.display.screen.cursor_column, 0);
    EXPECT_EQ(program.display.screen.cursor_row, 3);
    EXPECT_EQ(program.display.screen.cursor_shape, StartupCursorShape);
    ASSERT_NE(program.state->outcome, nullptr);
    EXPECT_STREQ(host_chars(program.state->outcome), "LIBGRAFT aborted.\r");
  }
}

TEST(ProgramMain, CursorIsHiddenWhileRunningAndRestoredAtTheEnd) {
  // On colour equipment the shape found at the start comes back, so 0x0010 ends as 0x0010. On
  // monochrome a start with 0x0607 ends as 0x0C0D, so there it is not simply the old value that
  // returns.
  struct Case {
    const char* name;
    std::uint16_t equipment;
    std::uint16_t shape_at_start;
    std::uint16_t shape_at_end;
  } cases[] = {
      {"colour", ColourEquipmentWord, 0x0607, 0x0607},
      {"colour with another shape", ColourEquipmentWord, 0x0010, 0x0010},
      {"monochrome", MonochromeEquipmentWord, 0x0607, 0x0C0D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedProgram program;
    // The equipment word and the shape must be in place before program_main starts, since the
    // result depends on both.
    program.display.equipment = c.equipment;
    program.display.screen.cursor_shape = c.shape_at_start;
    program.display.type("AY");
    program_main(*program.state);
    EXPECT_EQ(program.display.screen.cursor_shape, c.shape_at_end);
  }
  // At the menu the cursor is hidden.
  RecordedProgram program;
  // This single key is used up by the menu, so the abort question finds the queue empty and
  // throws. The cursor is then read as it was while the program waited.
  program.display.press('A');
  EXPECT_THROW(program_main(*program.state), ProgramEnd);
  EXPECT_FALSE(program.display.screen.cursor_visible());
}

// Runs the program until its key queue runs out; the pictures show where it waited.
void run_until_keys_run_out(RecordedProgram& program) {
  // A normal return is a failure here, because the queued keys are meant to run out first. The
  // status is compared too, so a ProgramEnd with a status other than 3 does not pass.
  try {
    program_main(*program.state);
    ADD_FAILURE() << "the program ended without waiting for the installation's first answer";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, 3);
  }
}

TEST(ProgramMain, AbortDeclinedStartsTheInstallationWithoutAnotherKey) {
  RecordedProgram program;
  program.display.type("AN");
  run_until_keys_run_out(program);
  // One picture for each wait: the menu, the question and the first prompt of the installation.
  ASSERT_EQ(program.display.pictures.size(), 3u);
  EXPECT_EQ(program.display.pictures[0][0], expected::MenuTitle);
  EXPECT_EQ(program.display.pictures[1][24], QUESTION);
  // The menu waits for no third key: the next wait is the installation's first prompt.
  EXPECT_EQ(program.display.pictures[2][0], expected::WindowsTitle);
  // The question must have been wiped from row 24 once it was answered.
  EXPECT_EQ(program.display.pictures[2][24], "");
}

TEST(ProgramMain, EveryOtherMenuKeyStartsTheInstallation) {
  // Only A in either case leads to the abort question. Enter, Escape, the space and codes that do
  // not fit in a byte, such as 0x3B00, start the installation just as F does.
  const KeyCode keys[] = {'F', 'f', 0x0D, 0x1B, ' ', KeyLeft, 0x3B00, 'b'};
  for (KeyCode key : keys) {
    SCOPED_TRACE(key);
    RecordedProgram program;
    program.display.press(key);
    run_until_keys_run_out(program);
    ASSERT_EQ(program.display.pictures.size(), 2u);
    EXPECT_EQ(program.display.pictures[0][0], expected::MenuTitle);
    EXPECT_EQ(program.display.pictures[1][0], expected::WindowsTitle);
    EXPECT_EQ(program.display.pictures[1][24], "");  // no abort question
  }
}

TEST(ProgramMain, CompletedOutcomeFillsRowsTwoAndThree) {
  // The shortest installation that completes: a diskette that lists no file, an index that
  // names no library, and E at the first prompt for another diskette.
  TempDir floppy, fixed_disk;
  write_file(floppy / "LIBGRAFT.DAT", "");
  // SYMBOLS leads the program to C:\LIB, which is the LIB directory of the temporary fixed disk
  // where the index is written next.
  write_file(fixed_disk / "WINDOWS/WIN.INI", "[V&S]\r\nSYMBOLS=C:\\LIB\r\n");
  write_file(fixed_disk / "LIB/INDEX.VSL", std::string(2000, '\0'));
  FailingFiles files;
  WaitRecordingDisplay display;
  DosDrives drives(files, drive_map({{'A', floppy.path}, {'C', fixed_disk.path}}), floppy.path);
  ProgramState state(display, drives);
  display.press('F');
  display.press(0x0D);  // accepts C:\WINDOWS
  display.press('E');
  EXPECT_EQ(program_main(state), ExitStatus::Completed);
  // All three keys were needed and used. A further wait would have thrown ProgramEnd instead of
  // returning Completed.
  EXPECT_TRUE(display.keys.empty());
  expect_final_screen(display, COMPLETED_SCREEN);
  // The last line, "End of LIBGRAFT.", has 16 characters and no carriage return after it, so the
  // cursor stays behind it at column 16 of row 3.
  EXPECT_EQ(state.console.CursorColumn, 16);
  EXPECT_EQ(state.console.CursorRow, 3);
  EXPECT_EQ(display.screen.cursor_shape, StartupCursorShape);
  ASSERT_NE(state.outcome, nullptr);
  EXPECT_STREQ(host_chars(state.outcome),
               "Installation and linking of optional libraries completed successfully.\r"
               "End of LIBGRAFT.");
}

TEST(ProgramMain, StartedOutsideTheFloppyDrivesShowsErrorOneThenAborts) {
  RecordedProgram program(/*start_elsewhere=*/true);
  program.display.press('A');  // acknowledges the error; it is no abort there
  EXPECT_EQ(program_main(*program.state), ExitStatus::Aborted);
  EXPECT_EQ(abort_explanation(program.state->abort_record),
            "libgraft: error #1: LIBGRAFT Must be run from a floppy disk.");
  // A single picture means the menu never came up: the one key went to the error screen and the
  // program ended.
  ASSERT_EQ(program.display.pictures.size(), 1u);
  EXPECT_EQ(program.display.pictures[0][0], expected::ErrorTitle);
  EXPECT_EQ(program.display.pictures[0][12], "       #1 LIBGRAFT Must be run from a floppy disk.");
  expect_final_screen(program.display, ABORTED_SCREEN);
  EXPECT_EQ(program.display.screen.cursor_row, 3);
  EXPECT_EQ(program.display.screen.cursor_shape, StartupCursorShape);
}

TEST(ProgramMain, NoFreeBlocksShowsErrorFiveAndNoMenu) {
  // Started outside the floppy drives as well, which alone would give error #1. Error #5 appears
  // instead, so the memory is checked before the drive.
  RecordedProgram program(/*start_elsewhere=*/true);
  program.state->free_block_estimate = 0;
  program.display.type("F");
  EXPECT_EQ(program_main(*program.state), ExitStatus::Aborted);
  // The explanation stops after the first sentence, while the screen also shows the advice to
  // remove resident programs.
  EXPECT_EQ(abort_explanation(program.state->abort_record),
            "libgraft: error #5: There is not enough memory to run LIBGRAFT.");
  ASSERT_EQ(program.display.pictures.size(), 1u);
  EXPECT_EQ(program.display.pictures[0][12],
            "       #5 There is not enough memory to run LIBGRAFT.  Remove resident programs.");
  expect_final_screen(program.display, ABORTED_SCREEN);
  EXPECT_STREQ(host_chars(program.state->outcome), "LIBGRAFT aborted.\r");
  EXPECT_EQ(program.display.screen.cursor_shape, StartupCursorShape);
}

// The size is the number of free blocks, capped at 8, times 4096 bytes: 12 blocks give 8 * 4096 =
// 32768 and 7 give 28672. The other buffers are obtained even with a single free block.
TEST(AllocateBuffers, CopyBufferTakesUpToEightBlocks) {
  struct Case {
    std::size_t free_blocks;
    std::uint16_t size;
  } cases[] = {{12, 32768}, {8, 32768}, {7, 28672}, {3, 12288}, {1, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free_blocks);
    TestProgram program;
    program.state->free_block_estimate = c.free_blocks;
    EXPECT_EQ(allocate_buffers(*program.state), BufferAllocation::Obtained);
    const Buffers& buffers = program.state->buffers;
    EXPECT_EQ(buffers.CopyBufferSize, c.size);
    EXPECT_NE(buffers.CopyBuffer, nullptr);
    EXPECT_NE(buffers.SymbolIndex, nullptr);
    EXPECT_NE(buffers.LibraryCatalogue, nullptr);
    EXPECT_NE(buffers.CatalogueBackup, nullptr);
    EXPECT_EQ(program.display.key_waits, 0);  // nothing is shown
    // The whole buffer is there to be written (the sanitizers see an overrun).
    buffers.CopyBuffer[buffers.CopyBufferSize - 1] = 1;
    buffers.SymbolIndex[SymbolIndexBytes - 1] = 1;
  }
}

TEST(AllocateBuffers, NoFreeBlocksReportsErrorFiveAndGivesA) {
  TestProgram program;
  program.state->free_block_estimate = 0;
  // Acknowledges the error screen; without a queued key that wait would throw instead of letting
  // the call return Aborted.
  program.display.press('x');
  EXPECT_EQ(allocate_buffers(*program.state), BufferAllocation::Aborted);
  // Only the copy buffer depends on the estimate, so after an abort the state is partly allocated
  // and callers must expect a null here.
  EXPECT_EQ(program.state->buffers.CopyBuffer, nullptr);
  // The blocks that were obtained stay.
  EXPECT_NE(program.state->buffers.SymbolIndex, nullptr);
  EXPECT_TRUE(program.display.keys.empty());
  EXPECT_EQ(program.display.trimmed_row(12),
            "       #5 There is not enough memory to run LIBGRAFT.  Remove resident programs.");
}

TEST(ResetState, EmptiesCatalogueAndSlotsButNotTheBackup) {
  TestProgram program;
  // The buffers must exist before they can be filled, and reset_state clears the catalogue in
  // place.
  program.allocate();
  ProgramState& state = *program.state;
  // Entry i starts as i + 1, so entry 0 does not already hold the zero that the reset should put
  // there.
  for (std::size_t i = 0; i < CatalogueEntries; ++i)
    state.buffers.LibraryCatalogue[i] = static_cast<std::uint16_t>(i + 1);
  for (std::size_t i = 0; i < CatalogueBytes; ++i) state.buffers.CatalogueBackup[i] = 0xAA;
  for (auto& slot : state.LibraryDirectories) slot.fill('C');
  reset_state(state);
  for (std::size_t i = 0; i < CatalogueEntries; ++i)
    EXPECT_EQ(state.buffers.LibraryCatalogue[i], 0);
  for (std::size_t i = 0; i < CatalogueBytes; ++i)
    EXPECT_EQ(state.buffers.CatalogueBackup[i], 0xAA);
  // A zero in the first place is enough to make a slot an empty string; the characters behind it
  // are not checked.
  for (const auto& slot : state.LibraryDirectories) EXPECT_EQ(slot[0], 0);
}

// The drive is worked out from the working directory. A directory on no mapped drive counts as not
// a floppy, the same as one on C:.
TEST(StartedFromFloppy, OnlyDrivesAAndB) {
  TempDir a, b, c, outside;
  struct Case {
    const char* name;
    std::string working_directory;
    DriveKind expected;
  } cases[] = {
      {"drive A:", a.path, DriveKind::Floppy},
      {"drive B:", b.path, DriveKind::Floppy},
      {"drive C:", c.path, DriveKind::NotFloppy},
      {"no mapped drive", outside.path, DriveKind::NotFloppy},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TestProgram program(drive_map({{'A', a.path}, {'B', b.path}, {'C', c.path}}),
                        test.working_directory);
    EXPECT_EQ(started_from_floppy(*program.state), test.expected);
  }
}

TEST(DiskErrorHandler, IgnoresBrokenPipesAndFileSizeLimitsUntilRestored) {
  // The two signals start with different dispositions, so the restore passes only if each one's
  // own was saved. Both must be set before the handler is installed, as that is when they are
  // replaced.
  std::signal(SIGPIPE, test_signal_handler);
  std::signal(SIGXFSZ, SIG_DFL);
  TestProgram program;
  install_disk_error_handler(*program.state);
  // With the signals ignored, a write to a closed pipe or past the size limit returns an error to
  // the caller instead of ending the process.
  EXPECT_EQ(disposition(SIGPIPE), SIG_IGN);
  EXPECT_EQ(disposition(SIGXFSZ), SIG_IGN);
  restore_disk_error_handler(*program.state);
  EXPECT_EQ(disposition(SIGPIPE), &test_signal_handler);
  EXPECT_EQ(disposition(SIGXFSZ), SIG_DFL);
  // Dispositions belong to the whole process, so the test handler would otherwise stay in place
  // for later tests.
  std::signal(SIGPIPE, SIG_DFL);
}

// Here program_main does the installing and restoring itself, and must restore both on a normal
// return and when an exception leaves it.
TEST(DiskErrorHandler, ProgramMainPutsTheDispositionsBack) {
  std::signal(SIGPIPE, test_signal_handler);
  {
    RecordedProgram program;
    program.display.type("AY");
    program_main(*program.state);
    // The program object is still alive at this point, so the restoring is done by program_main
    // and not by the object's destruction.
    EXPECT_EQ(disposition(SIGPIPE), &test_signal_handler);
    EXPECT_EQ(disposition(SIGXFSZ), SIG_DFL);
  }
  {
    // Also when the run ends at once, on a break.
    RecordedProgram program;
    // The break throws out of the menu's wait, so code placed after the normal end of the run
    // would never be reached; the restoring has to happen during unwinding too.
    program.display.press(0x0003);
    EXPECT_THROW(program_main(*program.state), ProgramEnd);
    EXPECT_EQ(disposition(SIGPIPE), &test_signal_handler);
  }
  std::signal(SIGPIPE, SIG_DFL);
}
