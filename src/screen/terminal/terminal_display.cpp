#include "screen/terminal/terminal_display.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "base/key_codes.h"
#include "screen/terminal/terminal_check.h"

namespace {

constexpr std::chrono::milliseconds UpdateInterval{33};
// How long an Esc waits for the rest of a sequence before it counts as the Esc key.
constexpr int EscapeWaitMilliseconds = 25;

constexpr const char* PasteOn = "\x1B[?2004h";
constexpr const char* PasteOff = "\x1B[?2004l";

constexpr std::array<int, 7> HandledSignals = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT,
                                               SIGTSTP, SIGCONT, SIGWINCH};

// What the signal handlers need. A handler can reach nothing but static data and may only make
// async-signal-safe calls (write, tcsetattr, nanosleep, raise and lock-free atomics), so this one
// record is kept at file scope: it is filled when the terminal is taken over, before the
// handlers are installed, and only read by them.
struct SignalRecord {
  std::array<char, 256> give_back{};   // paste off, cursor keys normal, plain text, cursor shown,
  std::size_t give_back_length = 0;    // normal screen
  std::array<char, 128> take_again{};  // alternate screen, paste on
  std::size_t take_again_length = 0;
  termios found{};    // the terminal's modes as the program found them
  termios working{};  // the modes the display works in
  bool has_modes = false;
  int wake = -1;  // the flushing thread's pipe
  std::array<struct sigaction, HandledSignals.size()> kept{};
};
SignalRecord signal_record;

// Notes from the handlers to the display, acted on under its lock.
std::atomic<int> window_resized{0};
std::atomic<int> continued{0};
// A handler writes to the terminal: the flushing thread must not start drawing; and the flushing
// thread draws: a handler waits (a little) before it writes, so that the two never interleave.
std::atomic<int> handler_writing{0};
std::atomic<int> flusher_drawing{0};
static_assert(std::atomic<int>::is_always_lock_free);

void write_all(int descriptor, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(descriptor, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
}

void wake_flusher() {
  if (signal_record.wake < 0) return;
  const char byte = 1;
  const ssize_t written = ::write(signal_record.wake, &byte, 1);
  static_cast<void>(written);  // a full pipe wakes it as well
}

// Waits until the flushing thread is between two updates; never longer than a fifth of a
// second, so that a terminal that takes no output cannot hold a signal up.
void hold_the_flusher() {
  handler_writing = 1;
  for (int i = 0; i < 200 && flusher_drawing.load() != 0; ++i) {
    const timespec millisecond{0, 1000000};
    ::nanosleep(&millisecond, nullptr);
  }
}

void give_the_terminal_back() {
  hold_the_flusher();
  write_all(STDOUT_FILENO, signal_record.give_back.data(), signal_record.give_back_length);
  if (signal_record.has_modes) ::tcsetattr(STDIN_FILENO, TCSANOW, &signal_record.found);
}

extern "C" void give_back_and_die(int signal_number) {
  give_the_terminal_back();
  ::signal(signal_number, SIG_DFL);
  // Delivered as soon as the handler returns, now with the default action: the process dies of
  // the signal, as its parent expects.
  ::raise(signal_number);
}

extern "C" void take_the_terminal_again(int) {
  const int saved_errno = errno;
  hold_the_flusher();
  if (signal_record.has_modes) ::tcsetattr(STDIN_FILENO, TCSANOW, &signal_record.working);
  write_all(STDOUT_FILENO, signal_record.take_again.data(), signal_record.take_again_length);
  continued = 1;
  handler_writing = 0;
  wake_flusher();
  errno = saved_errno;
}

extern "C" void give_back_and_stop(int) {
  const int saved_errno = errno;
  give_the_terminal_back();
  // Stops here; SIGCONT's handler takes the terminal again before this one returns.
  ::raise(SIGSTOP);
  errno = saved_errno;
}

extern "C" void note_resize(int) {
  const int saved_errno = errno;
  window_resized = 1;
  wake_flusher();
  errno = saved_errno;
}

void install_signal_handlers() {
  for (std::size_t i = 0; i < HandledSignals.size(); ++i) {
    const int number = HandledSignals[i];
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // Interrupted writes and reads go on; a wait for a key (poll) still wakes up.
    action.sa_flags = SA_RESTART;
    action.sa_handler = give_back_and_die;
    if (number == SIGTSTP) action.sa_handler = give_back_and_stop;
    if (number == SIGCONT) action.sa_handler = take_the_terminal_again;
    if (number == SIGWINCH) action.sa_handler = note_resize;
    ::sigaction(number, &action, &signal_record.kept[i]);
  }
}

void remove_signal_handlers() {
  for (std::size_t i = 0; i < HandledSignals.size(); ++i)
    ::sigaction(HandledSignals[i], &signal_record.kept[i], nullptr);
}

// Appends a text to one of the record's sequences, when it fits.
template <std::size_t N>
void append(std::array<char, N>& sequence, std::size_t& length, const char* text) {
  if (text == nullptr || text == reinterpret_cast<const char*>(-1)) return;
  const std::size_t size = std::strlen(text);
  if (length + size > sequence.size()) return;
  std::memcpy(sequence.data() + length, text, size);
  length += size;
}

const char* capability(const char* name) {
  return ::tigetstr(const_cast<char*>(name));
}

// Takes the user's locale; whether its characters are UTF-8.
bool use_the_locale() {
  std::setlocale(LC_ALL, "");
  return std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0;
}

// The PC colours 0 to 7 (black, blue, green, cyan, red, magenta, brown, white) in curses' order.
constexpr std::array<short, 8> CursesColour = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                               COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                               COLOR_YELLOW, COLOR_WHITE};

// Colour pairs are numbered foreground x 8 + background, 1 to 63, so that a terminal with 64
// pairs (pair 0 is the terminal's own) has them all. Black on black, the one left out, shows
// nothing but black: it is drawn as a blank in white on black.
constexpr int ColourPairsNeeded = 64;
constexpr short WhiteOnBlack = 7 * 8;

short colour_pair(Byte attribute) {
  return static_cast<short>((attribute & 0x07) * 8 + ((attribute >> 4) & 0x07));
}

// The code page 437 bytes that a terminal without UTF-8 draws with its own line-drawing
// characters, by the letter of each character in the terminal's alternative set (the letters
// curses' ACS_ names stand for).
struct LineDrawingGroup {
  const char* codes;
  char letter;
};
constexpr LineDrawingGroup LineDrawingGroups[] = {
    {"\xB3\xBA", 'x'},              // vertical line
    {"\xC4\xCD", 'q'},              // horizontal line
    {"\xDA\xC9\xD5\xD6", 'l'},      // upper left corner
    {"\xBF\xBB\xB8\xB7", 'k'},      // upper right corner
    {"\xC0\xC8\xD4\xD3", 'm'},      // lower left corner
    {"\xD9\xBC\xBE\xBD", 'j'},      // lower right corner
    {"\xC3\xCC\xC6\xC7", 't'},      // tee pointing right
    {"\xB4\xB9\xB5\xB6", 'u'},      // tee pointing left
    {"\xC1\xCA\xCF\xD0", 'v'},      // tee pointing up
    {"\xC2\xCB\xD1\xD2", 'w'},      // tee pointing down
    {"\xC5\xCE\xD7\xD8", 'n'},      // crossing
    {"\xB0\xB1\xB2", 'a'},          // shades
    {"\xDB\xDC\xDD\xDE\xDF", '0'},  // blocks
    {"\xFE", '~'},                  // bullet
    {"\xF8", 'f'},                  // degree
    {"\xF1", 'g'},                  // plus or minus
    {"\xF2", 'z'},                  // greater or equal
    {"\xF3", 'y'},                  // less or equal
    {"\xE3", '{'},                  // pi
    {"\x9C", '}'},                  // pound sign
    {"\x04", '`'},                  // diamond
    {"\x10", '+'},                  // arrow pointing right
    {"\x11", ','},                  // arrow pointing left
    {"\x18\x1E", '-'},              // arrow and triangle pointing up
    {"\x19\x1F", '.'},              // arrow and triangle pointing down
};

// The alternative-set letter of every code page 437 byte, 0 for one that has none.
constexpr std::array<char, 256> line_drawing_letters() {
  std::array<char, 256> letters{};
  for (const LineDrawingGroup& group : LineDrawingGroups)
    for (const char* code = group.codes; *code != 0; ++code)
      letters[static_cast<unsigned char>(*code)] = group.letter;
  return letters;
}
constexpr std::array<char, 256> LineDrawingLetter = line_drawing_letters();

// The terminal's own line-drawing character for a code page 437 byte, or 0 when it has none.
chtype line_drawing(Byte code) {
  const char letter = LineDrawingLetter[code];
  return letter == 0 ? 0 : NCURSES_ACS(letter);
}

}  // namespace

TerminalDisplay::TerminalDisplay(ScreensLog* screens_log)
    : log(screens_log), utf8(use_the_locale()), decoder(utf8) {
  check_terminal();
  signal_record = SignalRecord{};
  signal_record.has_modes = ::tcgetattr(STDIN_FILENO, &signal_record.found) == 0;
  if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw ProgramEnd{exit_code(ExitStatus::Usage),
                     "libgraft: cannot take the terminal over (no pipe)"};
  signal_record.wake = wake_pipe[1];
  // Installed before curses starts, so that it leaves these signals to the display.
  install_signal_handlers();
  terminal = ::newterm(nullptr, stdout, stdin);
  if (terminal == nullptr) {
    remove_signal_handlers();
    ::close(wake_pipe[0]);
    ::close(wake_pipe[1]);
    signal_record.wake = -1;
    throw ProgramEnd{exit_code(ExitStatus::Usage),
                     "libgraft: cannot use this terminal (check TERM)"};
  }
  active = true;
  ::raw();
  ::noecho();
  ::nonl();
  // Keys are read from standard input here, so curses must not hold an update back for them.
  ::typeahead(-1);
  if (::has_colors()) {
    ::start_color();  // COLORS and COLOR_PAIRS are known from here on
    colour = COLORS >= 8 && COLOR_PAIRS >= ColourPairsNeeded;
  }
  if (colour) {
    for (int pair = 1; pair < ColourPairsNeeded; ++pair)
      ::init_pair(static_cast<short>(pair), CursesColour[static_cast<std::size_t>(pair / 8)],
                  CursesColour[static_cast<std::size_t>(pair % 8)]);
  }
  signal_record.has_modes =
      signal_record.has_modes && ::tcgetattr(STDIN_FILENO, &signal_record.working) == 0;
  auto& back = signal_record.give_back;
  append(back, signal_record.give_back_length, PasteOff);
  append(back, signal_record.give_back_length, capability("rmkx"));
  append(back, signal_record.give_back_length, capability("sgr0"));
  append(back, signal_record.give_back_length, capability("cnorm"));
  append(back, signal_record.give_back_length, capability("rmcup"));
  auto& again = signal_record.take_again;
  append(again, signal_record.take_again_length, capability("smcup"));
  append(again, signal_record.take_again_length, PasteOn);
  write_all(STDOUT_FILENO, PasteOn, std::strlen(PasteOn));
  {
    std::lock_guard held(lock);
    update_now();
  }
  // The flushing thread takes no signal: every handler runs on the program's thread.
  sigset_t all;
  sigset_t kept;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &kept);
  flusher = std::thread([this] { flush_loop(); });
  ::pthread_sigmask(SIG_SETMASK, &kept, nullptr);
}

TerminalDisplay::~TerminalDisplay() {
  restore();
}

void TerminalDisplay::restore() {
  {
    std::lock_guard held(lock);
    if (!active) return;
    stopping = true;
  }
  wake_flusher();
  if (flusher.joinable()) flusher.join();
  std::lock_guard held(lock);
  active = false;
  ::curs_set(1);
  ::endwin();
  std::fflush(stdout);
  write_all(STDOUT_FILENO, PasteOff, std::strlen(PasteOff));
  if (const char* keys = capability("rmkx");
      keys != nullptr && keys != reinterpret_cast<const char*>(-1))
    write_all(STDOUT_FILENO, keys, std::strlen(keys));
  remove_signal_handlers();
  signal_record.wake = -1;
  ::delscreen(terminal);
  terminal = nullptr;
  ::close(wake_pipe[0]);
  ::close(wake_pipe[1]);
  window_resized = 0;
  continued = 0;
}

void TerminalDisplay::move_cursor(int column, int row) {
  std::lock_guard held(lock);
  screen.cursor_column = column;
  screen.cursor_row = row;
  changed_now();
}

void TerminalDisplay::write_cell(Byte character, Byte attribute) {
  std::lock_guard held(lock);
  screen.write(character, attribute);
  changed_now();
}

void TerminalDisplay::blank_window(Byte attribute) {
  std::lock_guard held(lock);
  screen.blank(attribute);
  changed_now();
}

std::uint16_t TerminalDisplay::cursor_shape() {
  std::lock_guard held(lock);
  return screen.cursor_shape;
}

void TerminalDisplay::set_cursor_shape(std::uint16_t shape) {
  std::lock_guard held(lock);
  screen.cursor_shape = shape;
  changed_now();
}

std::uint16_t TerminalDisplay::equipment_word() {
  return colour ? ColourEquipmentWord : MonochromeEquipmentWord;
}

void TerminalDisplay::beep() {
  std::lock_guard held(lock);
  update_now();
  ::beep();
}

void TerminalDisplay::present() {
  std::lock_guard held(lock);
  if (changed) update_now();
}

void TerminalDisplay::welcome_paste(bool welcome) {
  std::lock_guard held(lock);
  paste_welcome = welcome;
  if (!welcome) std::erase_if(waiting, [](const TerminalKey& key) { return key.pasted; });
}

KeyCode TerminalDisplay::wait_key(bool discard_typed_ahead) {
  std::unique_lock held(lock);
  if (log != nullptr) log->picture_at_wait(screen);
  if (discard_typed_ahead) {
    while (read_terminal(held, 0)) {
    }
    // A break typed while the program was busy still ends it, as DOS honours a Ctrl-C waiting
    // in the keyboard buffer; every other key typed ahead is lost. A paste is typed, not
    // typed ahead.
    for (const TerminalKey& key : waiting)
      if (!key.pasted && key.key == KeyBreak) throw ProgramEnd{exit_code(ExitStatus::Break), ""};
    std::erase_if(waiting, [](const TerminalKey& key) { return !key.pasted; });
  }
  for (;;) {
    take_signal_notes();
    if (window_too_small()) {
      if (changed) update_now();
      for (const TerminalKey& key : waiting)
        if (!key.pasted && key.key == KeyBreak) throw ProgramEnd{exit_code(ExitStatus::Break), ""};
      // Nothing the user sees asks for a key: whatever is typed at the notice is dropped.
      waiting.clear();
    } else {
      if (changed) update_now();
      if (!waiting.empty()) {
        const TerminalKey key = waiting.front();
        waiting.pop_front();
        if (!key.pasted && key.key == KeyBreak) throw ProgramEnd{exit_code(ExitStatus::Break), ""};
        return key.key;
      }
    }
    const bool escape_begun = decoder.pending();
    if (!read_terminal(held, escape_begun ? EscapeWaitMilliseconds : -1) && escape_begun &&
        decoder.pending()) {
      std::vector<TerminalKey> keys;
      decoder.time_out(keys);
      waiting.insert(waiting.end(), keys.begin(), keys.end());
    }
  }
}

bool TerminalDisplay::read_terminal(std::unique_lock<std::mutex>& held, int wait_milliseconds) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  held.unlock();
  const int ready = ::poll(&input, 1, wait_milliseconds);
  held.lock();
  if (ready < 0) {
    if (errno == EINTR) return false;
    throw ProgramEnd{exit_code(ExitStatus::Break), "libgraft: the terminal gives no more keys"};
  }
  if (ready == 0) return false;
  Byte bytes[4096];
  const ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (count <= 0)
    throw ProgramEnd{exit_code(ExitStatus::Break), "libgraft: the terminal gives no more keys"};
  std::vector<TerminalKey> keys;
  decoder.feed(bytes, static_cast<std::size_t>(count), keys);
  for (const TerminalKey& key : keys)
    if (!key.pasted || paste_welcome) waiting.push_back(key);
  return true;
}

void TerminalDisplay::changed_now() {
  const bool was_changed = changed;
  changed = true;
  if (std::chrono::steady_clock::now() - last_update >= UpdateInterval)
    update_now();
  else if (!was_changed)
    wake_flusher();
}

void TerminalDisplay::take_signal_notes() {
  bool redraw = false;
  if (window_resized.exchange(0) != 0) {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
      ::resize_term(size.ws_row, size.ws_col);
    redraw = true;
  }
  if (continued.exchange(0) != 0) {
    // The shell may have shown the cursor while the program was stopped: send its state anew.
    ::curs_set(0);
    ::curs_set(1);
    redraw = true;
  }
  if (!redraw || !active) return;
  ::clearok(curscr, TRUE);
  update_now();
}

bool TerminalDisplay::window_too_small() const {
  return LINES < ScreenRows || COLS < ScreenColumns;
}

void TerminalDisplay::flush_loop() {
  std::unique_lock held(lock);
  while (!stopping) {
    int wait_milliseconds = -1;
    flusher_drawing = 1;
    if (handler_writing != 0) {
      wait_milliseconds = 1;  // a handler is writing to the terminal: try again shortly
    } else {
      take_signal_notes();
      if (changed) {
        const auto due = last_update + UpdateInterval;
        const auto now = std::chrono::steady_clock::now();
        if (now >= due)
          update_now();
        else
          wait_milliseconds =
              static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
      }
    }
    flusher_drawing = 0;
    if (changed && wait_milliseconds < 0) continue;
    held.unlock();
    pollfd wake{wake_pipe[0], POLLIN, 0};
    ::poll(&wake, 1, wait_milliseconds);
    char drained[64];
    while (::read(wake_pipe[0], drained, sizeof drained) > 0) {
    }
    held.lock();
  }
}

void TerminalDisplay::update_now() {
  last_update = std::chrono::steady_clock::now();
  changed = false;
  if (!active) return;
  if (window_too_small()) {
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
  const bool on_screen = screen.cursor_column >= 0 && screen.cursor_column < ScreenColumns &&
                         screen.cursor_row >= 0 && screen.cursor_row < ScreenRows;
  if (on_screen) move(screen.cursor_row, screen.cursor_column);
  ::curs_set(on_screen && screen.cursor_visible() ? 1 : 0);
  refresh();
}

void TerminalDisplay::draw_cell(int column, int row) {
  const auto r = static_cast<std::size_t>(row);
  const auto c = static_cast<std::size_t>(column);
  Byte code = screen.character[r][c];
  const Byte attribute = screen.attribute[r][c];
  attr_t attributes = (attribute & 0x08) != 0 ? A_BOLD : A_NORMAL;
  short pair = 0;
  if (colour) {
    pair = colour_pair(attribute);
    if (pair == 0) {
      code = ' ';
      pair = WhiteOnBlack;
    }
  } else if ((attribute & 0x70) != 0) {
    attributes |= A_REVERSE;
  }
  if (utf8) {
    const wchar_t text[2] = {static_cast<wchar_t>(cp437_glyph(code)), 0};
    cchar_t cell;
    ::setcchar(&cell, text, attributes, pair, nullptr);
    mvadd_wch(row, column, &cell);
    return;
  }
  chtype shown = line_drawing(code);
  if (shown == 0) {
    const char32_t glyph = cp437_glyph(code);
    shown = glyph < 0x80 ? static_cast<chtype>(glyph) : static_cast<chtype>('?');
  }
  mvaddch(row, column, shown | attributes | static_cast<chtype>(COLOR_PAIR(pair)));
}
