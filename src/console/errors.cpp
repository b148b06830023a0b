#include "console/errors.h"

#include <algorithm>
#include <cstring>

#include "base/cp437.h"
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

// Parks the hidden cursor below the text and waits for any key; A is not an abort here.
void acknowledge(ProgramState& state) {
  set_cursor(state, 0, 20);
  get_key(state, false);
}

// Keeps a zero-terminated name in the record, cut to fit.
void keep_name(AbortRecord& record, const Byte* name) {
  record.name.fill(0);
  const std::size_t length =
      std::min(std::strlen(reinterpret_cast<const char*>(name)), record.name.size() - 1);
  std::copy_n(name, length, record.name.begin());
}

// A zero-terminated code page 437 text as UTF-8.
std::string utf8(const Byte* text) {
  std::string converted;
  for (const Byte* p = text; *p != 0; ++p) append_cp437_utf8(converted, *p);
  return converted;
}

// "error #13: Destination disk is full.": the number, then the message up to the end of its
// first sentence (a full stop and two blanks); the advice after it belongs to the screen.
std::string error_line(ErrorNumber number) {
  const std::string message = utf8(error_message(number));
  const std::size_t text_start = message.find(' ');
  std::string line = "error " + message.substr(0, std::min(text_start, message.find('.')));
  if (text_start == std::string::npos) return line;
  std::string text = message.substr(text_start + 1);
  const std::size_t sentence_end = text.find(".  ");
  if (sentence_end != std::string::npos) text.erase(sentence_end + 1);
  return line + ": " + text;
}

}  // namespace

const Byte* error_message(ErrorNumber n) {
  return ErrorMessageTable[static_cast<int>(n)];
}

void report_error(ProgramState& state, ErrorNumber number) {
  state.abort_record = {AbortCause::ErrorMessage, number, {}};
  show_screen(state, ScreenNumber::ErrorDetected, {error_message(number)});
  acknowledge(state);
}

void report_not_library_disk(ProgramState& state, const Byte* drive) {
  state.abort_record = {AbortCause::NotLibraryDisk, {}, {}};
  keep_name(state.abort_record, drive);
  show_screen(state, ScreenNumber::NotLibraryDisk, {drive});
  acknowledge(state);
}

void note_user_abort(ProgramState& state) {
  state.abort_record = {AbortCause::UserAnswer, {}, {}};
}

void note_library_not_found(ProgramState& state, const Byte* name) {
  state.abort_record = {AbortCause::LibraryNotFound, {}, {}};
  keep_name(state.abort_record, name);
}

std::string abort_explanation(const AbortRecord& record) {
  const std::string name = utf8(record.name.data());
  switch (record.cause) {
    case AbortCause::UserAnswer:
      return "libgraft: aborted at the user's answer";
    case AbortCause::ErrorMessage:
      return "libgraft: " + error_line(record.error_number);
    case AbortCause::NotLibraryDisk:
      return "libgraft: the disk in drive " + name + " is not an Optional Library disk";
    case AbortCause::LibraryNotFound:
      return "libgraft: error in the index: " + name +
             " is linked into it but is in no library directory";
    case AbortCause::None:
      break;
  }
  return "libgraft: aborted";
}
