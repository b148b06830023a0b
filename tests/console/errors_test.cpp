/*
 * Checks the table of error texts, the screens that report them and the line that explains how a
 * run ended. A report draws its screen, waits for one key and leaves a note in the abort record of
 * the program state, from which abort_explanation makes its line. A later note replaces an earlier
 * one, so the order of the calls decides what is explained. Tests queue a key before a report that
 * is meant to return, since waiting with no key throws ProgramEnd.
 */
#include "console/errors.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "test_support.h"

TEST(ErrorMessageTable, EveryRecordHoldsItsTextPaddedWithNuls) {
  // Each message in the order of the table, under the name the program gives it.
  const struct {
    ErrorNumber number;
    const char* text;
  } messages[] = {
      {ErrorNumber::FailedRerun, "#0 LIBGRAFT failed... rerun."},
      {ErrorNumber::NotFromFloppy, "#1 LIBGRAFT Must be run from a floppy disk."},
      {ErrorNumber::IndexNotFound, "#2 File 'INDEX.VSL' not found with libraries."},
      {ErrorNumber::Empty3, "#3."},
      {ErrorNumber::NoLibraryDiskette,
       "#4 Disk Error or no Optional Library diskette found in drive."},
      {ErrorNumber::NotEnoughMemory,
       "#5 There is not enough memory to run LIBGRAFT.  Remove resident programs."},
      {ErrorNumber::DriveNotReady,
       "#6 Disk error or drive not ready.  Leave Optional Library disk in drive."},
      {ErrorNumber::Empty7, "#7."},
      {ErrorNumber::DiskErrorLinking,
       "#8 Disk error occured while linking Optional Library diskette."},
      {ErrorNumber::WriteProtected, "#9 Disk error or disk is write protected."},
      {ErrorNumber::Empty10, "#10."},
      {ErrorNumber::UnableToLink, "#11 Unable to link library into index.  Possibly bad disk."},
      {ErrorNumber::IndexNotOnFirstDiskette,
       "#12 File 'INDEX.VSL' not found on Symbol Library #1 Diskette."},
      {ErrorNumber::DestinationFull,
       "#13 Destination disk is full.  Make room and restart LIBGRAFT."},
  };
  // Ends the test at once if this list and the table differ in length, as the loop would otherwise
  // skip records or ask for ones that do not exist.
  ASSERT_EQ(std::size(messages), static_cast<std::size_t>(ErrorMessageCount));
  for (std::size_t n = 0; n < std::size(messages); ++n) {
    SCOPED_TRACE(messages[n].text);
    // The value of an error number is the index of its record, so the entries above must stay in
    // order and without gaps.
    EXPECT_EQ(static_cast<std::size_t>(messages[n].number), n);
    std::string expected = messages[n].text;
    // Pads to the full record: "#3." has 3 characters, so 71 NULs must follow it in the 74 bytes.
    expected.resize(ErrorMessageBytes, '\0');
    // The explicit length keeps the NULs in the string; without it the copy would stop at the
    // first one and the padding would go unchecked.
    const std::string record(host_chars(error_message(messages[n].number)), ErrorMessageBytes);
    EXPECT_EQ(record, expected);
  }
  // The records lie one after another, 74 bytes apart.
  EXPECT_EQ(error_message(ErrorNumber::DestinationFull) - error_message(ErrorNumber::FailedRerun),
            13 * ErrorMessageBytes);
}

// Seven blanks and the 73 characters of the message make exactly 80 columns. Row 13 has to stay
// empty, which shows that nothing ran over the edge.
TEST(ReportError, LongestMessageFillsRowTwelveToTheLastColumn) {
  TestProgram program;
  program.display.type("x");
  report_error(*program.state, ErrorNumber::NotEnoughMemory);
  EXPECT_EQ(program.display.row(12),
            "       #5 There is not enough memory to run LIBGRAFT.  Remove resident programs.");
  EXPECT_EQ(program.display.trimmed_row(13), "");
  EXPECT_EQ(program.display.trimmed_row(14), "       Press any key to continue.");
  EXPECT_EQ(program.display.trimmed_row(0),
            "                                ERROR DETECTED                          0005");
}

TEST(ReportError, AnyKeyContinuesAndNoQuestionIsAsked) {
  // Letters of both cases, Enter, Esc and a cursor key must all behave alike, with none of them
  // taken as an answer.
  const KeyCode keys[] = {'A', 'a', 0x0D, 0x1B, 0x4B00, 'n'};
  for (KeyCode key : keys) {
    SCOPED_TRACE(key);
    TestProgram program;
    program.display.press(key);
    // A second key lies ready so that a further question, if the screen asked one, would use it up
    // and be noticed.
    program.display.press('Y');
    report_error(*program.state, ErrorNumber::NotFromFloppy);
    EXPECT_EQ(program.display.keys.size(), 1u);  // the Y is still waiting
    EXPECT_EQ(program.display.beeps, 0);
    EXPECT_EQ(program.display.trimmed_row(24), "");
    EXPECT_EQ(program.display.trimmed_row(12),
              "       #1 LIBGRAFT Must be run from a floppy disk.");
    // The cursor is parked below the text.
    EXPECT_EQ(program.state->console.CursorColumn, 0);
    EXPECT_EQ(program.state->console.CursorRow, 20);
    EXPECT_EQ(program.display.screen.cursor_column, 0);
    EXPECT_EQ(program.display.screen.cursor_row, 20);
  }
}

TEST(ReportError, WaitsForTheKeyWithTheScreenShown) {
  TestProgram program;
  // No key queued: the wait itself ends the run, after the screen is drawn.
  EXPECT_THROW(report_error(*program.state, ErrorNumber::WriteProtected), ProgramEnd);
  EXPECT_EQ(program.display.key_waits, 1);
  // The text is on the display although the call never returned, so drawing came before the wait.
  EXPECT_EQ(program.display.trimmed_row(12), "       #9 Disk error or disk is write protected.");
}

TEST(ReportNotLibraryDisk, NamesTheDriveAndContinuesOnAnyKey) {
  const KeyCode keys[] = {'A', 'c', 0x3B00};
  for (KeyCode key : keys) {
    SCOPED_TRACE(key);
    TestProgram program;
    program.display.press(key);
    report_not_library_disk(*program.state, cp437("B:"));
    EXPECT_EQ(program.display.trimmed_row(0),
              "                       INSERT AN OPTIONAL LIBRARY DISK                  0019");
    EXPECT_EQ(program.display.trimmed_row(2),
              "       The disk in drive B: is not an Optional Library disk.  If it is a");
    // The drive name is set into the fixed text: seven blanks and the 18 characters of "The disk
    // in drive " put its letter in column 25.
    EXPECT_EQ(program.display.cell(25, 2), 'B');
    EXPECT_EQ(program.display.cell(26, 2), ':');
    EXPECT_TRUE(program.display.keys.empty());
    EXPECT_EQ(program.display.beeps, 0);
    EXPECT_EQ(program.display.trimmed_row(24), "");
    EXPECT_EQ(program.state->console.CursorColumn, 0);
    EXPECT_EQ(program.state->console.CursorRow, 20);
  }
}

// The explanation keeps the first sentence only, so #5 loses its advice about resident programs.
// The dots in "failed..." and "INDEX.VSL" do not end a sentence. Messages 3, 7 and 10 have no
// words behind their number and give the number alone, without a colon.
TEST(AbortExplanation, EachErrorScreenIsNamedByItsNumberAndFirstSentence) {
  const char* const lines[] = {
      "libgraft: error #0: LIBGRAFT failed... rerun.",
      "libgraft: error #1: LIBGRAFT Must be run from a floppy disk.",
      "libgraft: error #2: File 'INDEX.VSL' not found with libraries.",
      "libgraft: error #3",
      "libgraft: error #4: Disk Error or no Optional Library diskette found in drive.",
      "libgraft: error #5: There is not enough memory to run LIBGRAFT.",
      "libgraft: error #6: Disk error or drive not ready.",
      "libgraft: error #7",
      "libgraft: error #8: Disk error occured while linking Optional Library diskette.",
      "libgraft: error #9: Disk error or disk is write protected.",
      "libgraft: error #10",
      "libgraft: error #11: Unable to link library into index.",
      "libgraft: error #12: File 'INDEX.VSL' not found on Symbol Library #1 Diskette.",
      "libgraft: error #13: Destination disk is full.",
  };
  for (int n = 0; n < ErrorMessageCount; ++n) {
    SCOPED_TRACE(n);
    // A new program for each number, so that no note from the screen before can stand in for a
    // missing one.
    TestProgram program;
    program.display.press('x');
    // The loop index serves as the error number, which is why the lines above follow the order of
    // the table.
    report_error(*program.state, static_cast<ErrorNumber>(n));
    EXPECT_EQ(abort_explanation(program.state->abort_record), lines[n]);
  }
}

// One program is used throughout, so each step has to displace the note of the step before.
TEST(AbortExplanation, TheLastAnswerOrScreenBeforeTheOutcomeIsNamed) {
  TestProgram program;
  // With nothing noted yet, the explanation falls back to the bare outcome.
  EXPECT_EQ(abort_explanation(program.state->abort_record), "libgraft: aborted");
  // One key for each of the two screens that follow.
  program.display.type("xx");
  report_error(*program.state, ErrorNumber::DestinationFull);
  report_not_library_disk(*program.state, cp437("B:"));
  // Error 13 was shown first and must no longer be mentioned.
  EXPECT_EQ(abort_explanation(program.state->abort_record),
            "libgraft: the disk in drive B: is not an Optional Library disk");
  // This call and the next leave their notes without a screen, so no keys are queued for them.
  note_user_abort(*program.state);
  EXPECT_EQ(abort_explanation(program.state->abort_record),
            "libgraft: aborted at the user's answer");
  // The file name passed in has to reappear in the explanation.
  note_library_not_found(*program.state, cp437("DLIB127.VSL"));
  EXPECT_EQ(abort_explanation(program.state->abort_record),
            "libgraft: error in the index: DLIB127.VSL is linked into it but is in no library "
            "directory");
}
