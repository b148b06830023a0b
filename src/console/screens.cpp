/*
 * Prints full-screen text templates with arguments filled in, and reads keys with an optional
 * abort confirmation. show_screen walks a template in pieces: write_text prints up to a
 * placeholder and returns where it stopped, the next argument is printed there, and the walk goes
 * on. The screen on display and a running count are kept in state.console. get_key writes its
 * question over whatever screen is showing and blanks it again when the user declines; after a yes
 * the question stays on the screen.
 */
#include "console/screens.h"

#include "console/console.h"

namespace {

// The screen table: every full screen of the system, from the top-left corner. CR ends a row and
// 0xFE stands where an argument is printed. Row 0 of each screen is its title with the screen's
// display number at columns 72 to 75.

// Screen 0: a lone CR.
constexpr Byte SCREEN_0[] = "\r";
// Screen 1.
constexpr Byte SCREEN_1[] =
    "                       LIBGRAFT INSTALLATION MENU  V1.0T                0001\r"
    "\r"
    "The LIBGRAFT utility allows you to install the optional Vellora Studio\r"
    "\r"
    "libraries on a fixed disk.\r"
    "\r"
    "\r"
    "                                                                   Press\r"
    "\r"
    "To: Install the optional libraries on your fixed disk                F\r"
    "\r"
    "    Abort the installation process                                   A";
// Screen 2.
constexpr Byte SCREEN_2[] =
    "                         WINDOWS DIRECTORY FOR LIBGRAFT                 0002\r"
    "\r"
    "       LIBGRAFT needs to know where WINDOWS is installed on your fixed\r"
    "\r"
    "       disk system.  Please enter the Drive:\\Directory where WINDOWS\r"
    "\r"
    "       resides.  \r"
    "\r"
    "       When finished, please press Return \x11\xC4\xD9.";
// Screen 3.
constexpr Byte SCREEN_3[] =
    "                         LIBGRAFT LIBRARIES DIRECTORY                   0004\r"
    "\r"
    "       Please enter the path in which Vellora Studio symbol libraries are\r"
    "\r"
    "       located.  This is the directory which contains files of the\r"
    "\r"
    "       form \"dlibXXX.vsl\" and it is the directory into which LIBGRAFT\r"
    "\r"
    "       will copy new optional libraries.";
// Screen 4.
constexpr Byte SCREEN_4[] =
    "                                ERROR DETECTED                          0005\r"
    "\r"
    "       LIBGRAFT has detected an error in the link process.  Please attempt\r"
    "\r"
    "       to correct the error and restart or continue the installation\r"
    "\r"
    "       process.  If you continue to have problems, call our technical\r"
    "\r"
    "       support staff at (800) 555-0199.\r"
    "\r"
    "       The error is:\r"
    "\r"
    "       \xFE\r"
    "\r"
    "       Press any key to continue.\r";
// Screen 5.
constexpr Byte SCREEN_5[] =
    "                                LOADING FILES                           0006\r"
    "\r"
    "       LIBGRAFT is loading several files that are needed for the link\r"
    "\r"
    "       process.  Please wait.\r";
// Screen 6: the diskette prompt. Its six arguments are the diskette asked for (which may step
// back over "the " with BS bytes), the drive letter, the floppy picture and the key lines.
constexpr Byte SCREEN_6[] =
    "                           INSERT ANOTHER DISKETTE                      0007\r"
    "\r"
    "\r"
    "          Please insert the \xFE diskette in drive \xFE.\r"
    "\r"
    "\xFE\r"
    "\r"
    "\xFE\xFE\r"
    "\xFE\r";
// Screen 7.
constexpr Byte SCREEN_7[] =
    "                                COPYING FILES                           0012\r"
    "\r"
    "       LIBGRAFT is copying libraries.  The files are being transferred\r"
    "\r"
    "       \xFE Optional Library diskette.\r"
    "\r"
    "\r"
    "                            DO NOT REMOVE DISKETTE\r";
// Screen 8.
constexpr Byte SCREEN_8[] =
    "                         LINKING LIBRARIES INTO INDEX                   0014\r"
    "\r"
    "       LIBGRAFT is linking \xFE into the Vellora Studio index.\r"
    "\r"
    "       Please wait.  Do not remove the diskette during this process.\r"
    "\r"
    "\r"
    "                             Linking Symbol #\r";
// Screen 9.
constexpr Byte SCREEN_9[] =
    "                            SEARCHING FOR LIBRARIES                     0015\r"
    "\r"
    "       LIBGRAFT is searching for libraries to update the symbol index.\r"
    "\r"
    "       Please wait.  This process may take a few minutes.\r";
// Screen 10.
constexpr Byte SCREEN_10[] =
    "                            ERROR DETECTED IN INDEX                     0016\r"
    "\r"
    "       LIBGRAFT has found an error in the index for symbols.  Please\r"
    "\r"
    "       go back to your master copies of program and symbol disks and\r"
    "\r"
    "       reinstall.  Then restart the link process.  The index file is\r"
    "\r"
    "       named Index.vsl, and a library called \xFE is linked into\r"
    "\r"
    "       the index erroneously.  If you continue to have problems, please\r"
    "\r"
    "       call Tarvenco at (800) 555-0199.\r"
    "\r"
    "\r"
    "\r"
    "                          Press any key to continue\r";
// Screen 11.
constexpr Byte SCREEN_11[] =
    "                       INSERT AN OPTIONAL LIBRARY DISK                  0019\r"
    "\r"
    "       The disk in drive \xFE is not an Optional Library disk.  If it is a\r"
    "\r"
    "       ZEPH disk, simply continue with the LIBGRAFT operation and follow\r"
    "\r"
    "       the instructions on the following screens.\r"
    "\r"
    "\r"
    "       Press any key to continue.\r";

// screen_template indexes this table with the numeric value of ScreenNumber, so the order here
// must follow that enumeration. The index is not the display number in the title: entry 3 shows
// 0004 and entry 7 shows 0012. A thirteenth entry would not compile, but a dropped one would leave
// a null pointer at the end.
constexpr const Byte* ScreenTable[ScreenCount] = {
    SCREEN_0, SCREEN_1, SCREEN_2, SCREEN_3, SCREEN_4,  SCREEN_5,
    SCREEN_6, SCREEN_7, SCREEN_8, SCREEN_9, SCREEN_10, SCREEN_11,
};

// The leading \a is the BEL control byte. It counts in the array's size but is not one of the
// question's visible characters.
constexpr Byte ABORT_QUESTION[] = "\aAre you sure you want to abort (press Y or N)?";
// Enough blanks to cover the question on row 24.
constexpr Byte ABORT_QUESTION_BLANKS[] = "                                                    ";
// One BEL byte, 46 visible characters and the terminating zero.
static_assert(sizeof(ABORT_QUESTION) == 1 + 46 + 1);
// The 52 blanks must not fall below the question's 46 visible characters, or its tail would stay
// on the row after the user declines.
static_assert(sizeof(ABORT_QUESTION_BLANKS) == 52 + 1);

}  // namespace

const Byte* screen_template(ScreenNumber k) {
  // There is no range check: k must have a value from 0 to 11.
  return ScreenTable[static_cast<int>(k)];
}

// Arguments are used strictly in order, one per placeholder, and surplus ones are ignored because
// the walk ends at the template's zero. For screen 11 with the argument "B", the first pass prints
// up to "drive ", then "B" is printed, and the second pass prints the rest.
void show_screen(ProgramState& state, ScreenNumber k,
                 std::initializer_list<const Byte*> arguments) {
  clear_screen(state);
  state.console.Screen = k;
  // Counts calls, so showing the same screen again adds one more.
  ++state.console.ScreensShown;
  const Byte* position = screen_template(k);
  // The cursor is placed once. Template pieces and arguments then follow each other from wherever
  // the last output ended, so a longer argument pushes the rest of its row to the right.
  set_cursor(state, 0, 0);
  const Byte* const* argument = arguments.begin();
  do {
    position = write_text(state, position);
    // This ends a template once its last piece is out, before another argument could be printed.
    // It also means that a template must not end in a placeholder: the zero behind it would end
    // the walk before its argument appeared. Screen 6 keeps a CR after its last one.
    if (*position == 0) break;
    // Output stopped behind a placeholder. One with no argument left prints nothing, like an
    // empty argument.
    if (argument != arguments.end()) write_text(state, *argument++);
  } while (*position != 0);
}

KeyCode get_key(ProgramState& state, bool confirm_abort) {
  const KeyCode key = read_key(state);
  // Case is folded for the comparison alone, so other keys go back as typed. Without confirm_abort
  // a small "a" also comes back unchanged, while a confirmed abort is returned as KeyA whichever
  // case was typed.
  if (!confirm_abort || upcase_key(key) != KeyA) return key;
  set_cursor(state, 0, 24);
  write_text(state, ABORT_QUESTION);
  // Keys other than Y and N, Return included, are dropped and the next one is read. The question
  // is not printed again.
  for (;;) {
    const KeyCode answer = upcase_key(read_key(state, Awaited::AbortQuestion));
    if (answer == KeyY) return KeyA;
    if (answer == KeyN) break;
  }
  // Back to column 0, because printing the question moved the cursor. Afterwards the cursor is
  // left on row 24, not where it stood before the question, so a caller that needs it elsewhere
  // must set it.
  set_cursor(state, 0, 24);
  write_text(state, ABORT_QUESTION_BLANKS);
  return AbortDeclined;
}
