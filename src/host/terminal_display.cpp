/*
 * Keeps an 80 x 25 PC text screen as cells in memory, shows it through curses and turns terminal
 * keys into PC key codes. Writes change the cells and then ask for an update, which redraws from
 * the cells once the last update is old enough; a change that comes too early waits for a later
 * write, present(), beep() or wait_key(). The constructor takes over the terminal and fills a
 * file-scope record from which the signal handler can give it back, and restore() undoes both.
 */
#include "host/terminal_display.h"

#include <curses.h>
#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

#include "host/cp437.h"

namespace {

constexpr std::chrono::milliseconds UpdateInterval{33};
// The order matters only in that kept[i] of the record belongs to the signal at place i here.
constexpr std::array<int, 4> FatalSignals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// What a fatal signal needs to give the terminal back. A signal handler can reach nothing but
// static data and may only make async-signal-safe calls, so this one record is kept at file
// scope: it is filled once when the terminal is taken over and read only by the handler.
struct SignalRestoreRecord {
  std::array<char, 256> sequence{};  // leave the alternate screen, show the cursor, plain text
  std::size_t length = 0;
  termios terminal{};
  bool has_terminal = false;
  // The actions in force before installation, which remove_signal_handlers() puts back.
  std::array<struct sigaction, FatalSignals.size()> kept{};
};
SignalRestoreRecord signal_restore;

// Makes no curses call: the bytes looked up beforehand go straight to the descriptor, and then the
// line settings saved before curses started are put back.
extern "C" void restore_terminal_and_die(int signal_number) {
  if (signal_restore.length != 0) {
    const ssize_t written =
        ::write(STDOUT_FILENO, signal_restore.sequence.data(), signal_restore.length);
    // A short or failed write cannot be mended here, as the process is about to die, so the result
    // is dropped.
    static_cast<void>(written);
  }
  if (signal_restore.has_terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &signal_restore.terminal);
  ::signal(signal_number, SIG_DFL);
  // Delivered as soon as the handler returns, now with the default action: the process dies of
  // the signal, as its parent expects.
  ::raise(signal_number);
}

// Appends a terminal capability's string to the record, when the terminal has it.
void add_capability(const char* name) {
  // tigetstr gives null for a string the terminal lacks and -1 for a name that is no string
  // capability; neither may be read as text.
  const char* value = ::tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return;
  const std::size_t size = std::strlen(value);
  // A string that does not fit is left out whole, since half an escape sequence would garble the
  // terminal. With 250 bytes used, one of 6 bytes still fits and one of 7 is dropped.
  if (signal_restore.length + size > signal_restore.sequence.size()) return;
  std::memcpy(signal_restore.sequence.data() + signal_restore.length, value, size);
  signal_restore.length += size;
}

void install_signal_handlers() {
  // Zeroed, so no flags are set; with the empty mask, only the signal being handled is blocked
  // while the handler runs.
  struct sigaction action {};
  action.sa_handler = restore_terminal_and_die;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < FatalSignals.size(); ++i)
    ::sigaction(FatalSignals[i], &action, &signal_restore.kept[i]);
}

void remove_signal_handlers() {
  for (std::size_t i = 0; i < FatalSignals.size(); ++i)
    ::sigaction(FatalSignals[i], &signal_restore.kept[i], nullptr);
}

// The PC colours 0 to 7 (black, blue, green, cyan, red, magenta, brown, white) in curses' order.
constexpr std::array<short, 8> CursesColour = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                               COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                               COLOR_YELLOW, COLOR_WHITE};

// The pair is 1 + foreground * 8 + background, from bits 0 to 2 and 4 to 6: 0x1F gives 1 + 7 * 8 +
// 1 = 58. The range is 1 to 64 because curses keeps pair 0 for itself. The numbering must match
// the init_pair loop in the constructor. Bit 3 is left to draw_cell(), which shows it as bold.
short colour_pair(Byte attribute) {
  return static_cast<short>(1 + (attribute & 0x07) * 8 + ((attribute >> 4) & 0x07));
}

// The terminal's own line-drawing character for a code page 437 byte, or 0 when it has none.
chtype line_drawing(Byte code) {
  // Single, double and mixed lines of the same shape share one character, so a double frame is
  // drawn as a single one. The ACS_ values come from a table that curses fills when the terminal
  // is started, so they mean nothing before newterm.
  switch (code) {
    case 0xB3:
    case 0xBA:
      return ACS_VLINE;
    case 0xC4:
    case 0xCD:
      return ACS_HLINE;
    case 0xDA:
    case 0xC9:
    case 0xD5:
    case 0xD6:
      return ACS_ULCORNER;
    case 0xBF:
    case 0xBB:
    case 0xB8:
    case 0xB7:
      return ACS_URCORNER;
    case 0xC0:
    case 0xC8:
    case 0xD4:
    case 0xD3:
      return ACS_LLCORNER;
    case 0xD9:
    case 0xBC:
    case 0xBE:
    case 0xBD:
      return ACS_LRCORNER;
    case 0xC3:
    case 0xCC:
    case 0xC6:
    case 0xC7:
      return ACS_LTEE;
    case 0xB4:
    case 0xB9:
    case 0xB5:
    case 0xB6:
      return ACS_RTEE;
    case 0xC1:
    case 0xCA:
    case 0xCF:
    case 0xD0:
      return ACS_BTEE;
    case 0xC2:
    case 0xCB:
    case 0xD1:
    case 0xD2:
      return ACS_TTEE;
    case 0xC5:
    case 0xCE:
    case 0xD7:
    case 0xD8:
      return ACS_PLUS;
    case 0xB0:
    case 0xB1:
    case 0xB2:
      return ACS_CKBOARD;
    case 0xDB:
    case 0xDC:
    case 0xDD:
    case 0xDE:
    case 0xDF:
      return ACS_BLOCK;
    case 0xFE:
      return ACS_BULLET;
    case 0xF8:
      return ACS_DEGREE;
    case 0xF1:
      return ACS_PLMINUS;
    case 0xF2:
      return ACS_GEQUAL;
    case 0xF3:
      return ACS_LEQUAL;
    case 0xE3:
      return ACS_PI;
    case 0x9C:
      return ACS_STERLING;
    case 0x04:
      return ACS_DIAMOND;
    case 0x10:
      return ACS_RARROW;
    case 0x11:
      return ACS_LARROW;
    case 0x18:
    case 0x1E:
      return ACS_UARROW;
    case 0x19:
    case 0x1F:
      return ACS_DARROW;
    default:
      return 0;
  }
}

}  // namespace

// Special keys give a code with the scan code in the high byte and 0 in the low byte, except Enter
// and Backspace, which give their control characters. Other keys give a character code with 0 in
// the high byte.
KeyCode terminal_key_code(bool is_function_key, std::uint32_t value) {
  if (is_function_key) {
    // F1 to F10 have consecutive scan codes: F3 gives 0x3B00 + 2 * 0x100 = 0x3D00. F11 and F12 do
    // not continue that run and are handled apart.
    if (value >= static_cast<std::uint32_t>(KEY_F(1)) &&
        value <= static_cast<std::uint32_t>(KEY_F(10)))
      return static_cast<KeyCode>(0x3B00 + (value - static_cast<std::uint32_t>(KEY_F(1))) * 0x100);
    if (value == static_cast<std::uint32_t>(KEY_F(11))) return 0x8500;
    if (value == static_cast<std::uint32_t>(KEY_F(12))) return 0x8600;
    switch (value) {
      case KEY_ENTER:
        return 0x000D;
      case KEY_BACKSPACE:
        return 0x0008;
      case KEY_BTAB:
        return 0x0F00;
      case KEY_HOME:
        return 0x4700;
      case KEY_END:
        return 0x4F00;
      case KEY_LEFT:
        return 0x4B00;
      case KEY_RIGHT:
        return 0x4D00;
      case KEY_UP:
        return 0x4800;
      case KEY_DOWN:
        return 0x5000;
      case KEY_PPAGE:
        return 0x4900;
      case KEY_NPAGE:
        return 0x5100;
      case KEY_IC:
        return 0x5200;
      case KEY_DC:
        return 0x5300;
      default:
        return 0;
    }
  }
  if (value == 0x7F) return 0x0008;  // the Backspace key of most terminals
  // Tab, Enter, Esc and the Ctrl-letter keys pass unchanged. 0 and 0x1C to 0x1F match no range and
  // become 0 below.
  if (value >= 0x01 && value <= 0x1B) return static_cast<KeyCode>(value);
  if (value >= 0x20 && value <= 0x7E) return static_cast<KeyCode>(value);
  if (value < 0x80) return 0;
  // Beyond ASCII a key counts only if code page 437 has its character; a result of 0 or less means
  // that there is no such key.
  const int code = cp437_code_of(static_cast<char32_t>(value));
  return code > 0 ? static_cast<KeyCode>(code) : 0;
}

TerminalDisplay::TerminalDisplay(ScreensLog* screens_log) : log(screens_log) {
  // Must come before nl_langinfo and newterm: until then the program runs in the "C" locale, and
  // neither the UTF-8 test nor curses would see the user's character set.
  std::setlocale(LC_ALL, "");
  utf8 = std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0;
  signal_restore = SignalRestoreRecord{};
  // Read before newterm, because curses changes these settings and the handler needs the ones
  // found at the start.
  signal_restore.has_terminal = ::tcgetattr(STDIN_FILENO, &signal_restore.terminal) == 0;
  terminal = ::newterm(nullptr, stdout, stdin);
  if (terminal == nullptr) throw ProgramEnd{2, "libgraft: cannot use this terminal (check TERM)"};
  // Set only once newterm has succeeded. When it fails, the throw leaves nothing to undo, as the
  // signal handlers are not yet installed.
  active = true;
  ::raw();
  ::noecho();
  ::nonl();
  ::keypad(stdscr, TRUE);
  ::set_escdelay(25);
  colour = ::has_colors();
  if (colour) {
    ::start_color();
    // Pair numbers end at COLOR_PAIRS - 1, so using pair 64 takes at least 65 pairs. A terminal
    // with fewer is treated as monochrome.
    if (COLOR_PAIRS > 64) {
      for (int foreground = 0; foreground < 8; ++foreground)
        for (int background = 0; background < 8; ++background)
          ::init_pair(static_cast<short>(1 + foreground * 8 + background),
                      CursesColour[static_cast<std::size_t>(foreground)],
                      CursesColour[static_cast<std::size_t>(background)]);
    } else {
      colour = false;
    }
  }
  // Looked up after newterm, which loads the terminal's description, and before the handlers are
  // installed, so that no handler meets a half-filled record.
  add_capability("rmcup");
  add_capability("cnorm");
  add_capability("sgr0");
  install_signal_handlers();
  update_now();
}

TerminalDisplay::~TerminalDisplay() {
  restore();
}

void TerminalDisplay::restore() {
  if (!active) return;
  // Cleared first, so that a repeated call, such as the destructor's after an explicit restore(),
  // returns at once. Later writes still change the cells but draw nothing.
  active = false;
  ::curs_set(1);
  ::endwin();
  std::fflush(stdout);
  // Removed only after endwin, so that a signal arriving during the steps above still finds the
  // handler in place.
  remove_signal_handlers();
  ::delscreen(terminal);
  terminal = nullptr;
}

// The position is stored unchecked; update_now() hides a cursor that lies outside the screen.
void TerminalDisplay::move_cursor(int column, int row) {
  screen.cursor_column = column;
  screen.cursor_row = row;
  update_soon();
}

void TerminalDisplay::write_cell(Byte character, Byte attribute) {
  screen.write(character, attribute);
  update_soon();
}

void TerminalDisplay::blank_window(Byte attribute) {
  screen.blank(attribute);
  update_soon();
}

void TerminalDisplay::set_cursor_shape(std::uint16_t shape) {
  screen.cursor_shape = shape;
  update_soon();
}

std::uint16_t TerminalDisplay::equipment_word() {
  return colour ? ColourEquipmentWord : MonochromeEquipmentWord;
}

// Updates first, so that the sound does not come ahead of cells still waiting to be drawn.
void TerminalDisplay::beep() {
  update_now();
  ::beep();
}

KeyCode TerminalDisplay::wait_key(bool discard_typed_ahead) {
  // Logged once for each call, outside the loop, so ignored keys and resizes add no further
  // pictures.
  if (log != nullptr) log->picture_at_wait(screen);
  if (discard_typed_ahead) ::flushinp();
  for (;;) {
    update_now();
    wint_t value = 0;
    const int kind = get_wch(&value);
    if (kind == ERR) {
      // An interrupted read is no end of input, so it is tried again; other errors end the
      // program, as the loop would otherwise spin without a key.
      if (errno == EINTR) continue;
      throw ProgramEnd{130, "libgraft: the terminal gives no more keys"};
    }
    if (kind == KEY_CODE_YES && value == KEY_RESIZE) {
      // Clears the old picture or notice; the next round draws anew for the new size.
      erase();
      continue;
    }
    const KeyCode key = terminal_key_code(kind == KEY_CODE_YES, static_cast<std::uint32_t>(value));
    if (key == 0) continue;
    // The constructor's raw() stops the terminal from turning Ctrl-C into SIGINT, so it arrives
    // here as character 3.
    if (key == 0x0003) throw ProgramEnd{130, ""};
    return key;
  }
}

void TerminalDisplay::present() {
  if (changed) update_now();
}

// Marks the change before looking at the clock. A write 10 ms after the last update only sets the
// mark; one at 40 ms draws both.
void TerminalDisplay::update_soon() {
  changed = true;
  if (std::chrono::steady_clock::now() - last_update >= UpdateInterval) update_now();
}

void TerminalDisplay::update_now() {
  last_update = std::chrono::steady_clock::now();
  changed = false;
  if (!active) return;
  // The cells are kept while the notice stands, so the full picture returns once the window is
  // large enough. Cutting the notice at COLS keeps it on one line.
  if (LINES < ScreenRows || COLS < ScreenColumns) {
    const std::string notice = "Please make the window at least 80 x 25 (it is " +
                               std::to_string(COLS) + " x " + std::to_string(LINES) + ").";
    erase();
    mvaddnstr(0, 0, notice.c_str(), COLS);
    ::curs_set(0);
    refresh();
    return;
  }
  for (int row = 0; row < ScreenRows; ++row)
    for (int column = 0; column < ScreenColumns; ++column) draw_cell(column, row);
  // A cursor in row 25 or column 80, just past the edge, is hidden and not moved to. The move
  // comes after the cells because drawing them shifts the curses cursor.
  const bool on_screen = screen.cursor_column >= 0 && screen.cursor_column < ScreenColumns &&
                         screen.cursor_row >= 0 && screen.cursor_row < ScreenRows;
  if (on_screen) move(screen.cursor_row, screen.cursor_column);
  ::curs_set(on_screen && screen.cursor_visible() ? 1 : 0);
  refresh();
}

void TerminalDisplay::draw_cell(int column, int row) {
  const auto r = static_cast<std::size_t>(row);
  const auto c = static_cast<std::size_t>(column);
  const Byte code = screen.character[r][c];
  const Byte attribute = screen.attribute[r][c];
  // Without colour, a background other than black is shown in reverse: 0x70 is reversed and 0x07
  // is plain. Pair 0 then stands for the terminal's default colours.
  attr_t attributes = (attribute & 0x08) != 0 ? A_BOLD : A_NORMAL;
  short pair = 0;
  if (colour)
    pair = colour_pair(attribute);
  else if ((attribute & 0x70) != 0)
    attributes |= A_REVERSE;
  if (utf8) {
    // setcchar expects a string ended by a zero, even for a single character.
    const wchar_t text[2] = {static_cast<wchar_t>(cp437_glyph(code)), 0};
    cchar_t cell;
    ::setcchar(&cell, text, attributes, pair, nullptr);
    mvadd_wch(row, column, &cell);
    return;
  }
  // Outside UTF-8 the terminal's line drawing is tried first, then plain ASCII, and the rest
  // becomes a question mark: 0xC9 gives a corner, 0x82 (e acute) gives '?'.
  chtype shown = line_drawing(code);
  if (shown == 0) {
    const char32_t glyph = cp437_glyph(code);
    shown = glyph < 0x80 ? static_cast<chtype>(glyph) : static_cast<chtype>('?');
  }
  mvaddch(row, column, shown | attributes | static_cast<chtype>(COLOR_PAIR(pair)));
}
