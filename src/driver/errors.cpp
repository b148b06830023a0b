#include "driver/errors.h"

#include "console/console.h"
#include "console/screens.h"

namespace {

// The fourteen messages, each a zero-terminated text padded with NULs to its 74-byte record.
constexpr Byte ErrorMessageTable[ErrorMessageCount][ErrorMessageBytes] = {
    "#0 LIBGRAFT failed... rerun.",
    "#1 LIBGRAFT Must be run from a floppy disk.",
    "#2 File 'INDEX.VSL' not found with libraries.",
    "#3.",
    "#4 Disk Error or no Optional Library diskette found in drive.",
    "#5 There is not enough memory to run LIBGRAFT.  Remove resident programs.",
    "#6 Disk error or drive not ready.  Leave Optional Library disk in drive.",
    "#7.",
    "#8 Disk error occured while linking Optional Library diskette.",
    "#9 Disk error or disk is write protected.",
    "#10.",
    "#11 Unable to link library into index.  Possibly bad disk.",
    "#12 File 'INDEX.VSL' not found on Symbol Library #1 Diskette.",
    "#13 Destination disk is full.  Make room and restart LIBGRAFT.",
};
static_assert(sizeof(ErrorMessageTable) == 14 * 74);

// Length of a message inside its record.
constexpr std::size_t message_length(const Byte* text) {
  std::size_t length = 0;
  while (length < ErrorMessageBytes && text[length] != 0) ++length;
  return length;
}

// Every record keeps its terminator, and the longest message fills row 12 to column 79.
static_assert(message_length(ErrorMessageTable[5]) == 73);

constexpr int ErrorScreen = 4;
constexpr int NotLibraryDiskScreen = 11;

// Parks the hidden cursor below the text and waits for any key; A is not an abort here.
void acknowledge(ProgramState& state) {
  set_cursor(state, 0, 20);
  get_key(state, 0);
}

}  // namespace

const Byte* error_message(int n) {
  return ErrorMessageTable[n];
}

void report_error(ProgramState& state, int number) {
  show_screen(state, ErrorScreen, {error_message(number)});
  acknowledge(state);
}

void report_not_library_disk(ProgramState& state, const Byte* drive) {
  show_screen(state, NotLibraryDiskScreen, {drive});
  acknowledge(state);
}
