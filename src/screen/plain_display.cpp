#include "screen/plain_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "base/cp437.h"
#include "base/key_codes.h"
#include "base/key_names.h"

namespace {

// Longer lines are cut here: no answer needs more than a path, and the input may be anything.
constexpr std::size_t LongestLine = 1024;
constexpr std::size_t ReadBytes = 4096;

// What the SIGINT handler needs: a flag and the pipe that wakes a wait. Kept at file scope, as a
// handler can reach nothing else; set up before the handler is installed and only read by it.
std::atomic<int> interrupted{0};
std::atomic<int> wake_descriptor{-1};
struct sigaction kept_interrupt {};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void note_interrupt(int) {
  const int saved_errno = errno;
  interrupted = 1;
  const int wake = wake_descriptor.load();
  if (wake >= 0) {
    const char byte = 1;
    const ssize_t written = ::write(wake, &byte, 1);
    static_cast<void>(written);  // a full pipe wakes the wait as well
  }
  errno = saved_errno;
}

// Line and block characters, which say nothing read aloud or on a braille line.
bool is_line_or_block(Byte code) {
  return code >= 0xB0 && code <= 0xDF;
}

// Bytes that show as a blank: the blank itself, NUL and the non-breaking space.
bool is_blank(Byte code) {
  return code == ' ' || code == 0x00 || code == 0xFF;
}

// A row as a plain line: line and block characters dropped, blanks squeezed to one, none at
// either end; empty for a row with nothing else.
std::string plain_text(const std::array<Byte, ScreenColumns>& row) {
  std::string text;
  bool blank_behind = false;
  for (const Byte code : row) {
    if (is_line_or_block(code)) continue;
    if (is_blank(code)) {
      blank_behind = !text.empty();
      continue;
    }
    if (blank_behind) text.push_back(' ');
    blank_behind = false;
    append_cp437_utf8(text, code);
  }
  return text;
}

// Code page 437 bytes as UTF-8.
std::string utf8_of(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) append_cp437_utf8(text, static_cast<Byte>(c));
  return text;
}

// The next character of a UTF-8 text from at on, moving at behind it; false for a byte that
// starts no whole character (at then moves by that byte alone).
bool next_character(std::string_view text, std::size_t& at, char32_t& character) {
  const auto first = static_cast<Byte>(text[at++]);
  if (first < 0x80) {
    character = first;
    return true;
  }
  std::size_t more = 0;
  char32_t value = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    more = 1;
    value = first & 0x1Fu;
  } else if (first >= 0xE0 && first <= 0xEF) {
    more = 2;
    value = first & 0x0Fu;
  } else if (first >= 0xF0 && first <= 0xF4) {
    more = 3;
    value = first & 0x07u;
  } else {
    return false;
  }
  if (text.size() - at < more) return false;
  for (std::size_t i = 0; i < more; ++i) {
    const auto next = static_cast<Byte>(text[at + i]);
    if ((next & 0xC0) != 0x80) return false;
    value = value << 6 | (next & 0x3Fu);
  }
  at += more;
  // Overlong forms and surrogates are no characters.
  const char32_t lowest = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  character = value;
  return true;
}

// The key a typed character gives, as a terminal's keyboard gives it: ASCII as itself (DEL is
// Backspace), any other character its code page 437 code; false for one without a code.
bool key_of_character(char32_t character, KeyCode& key) {
  if (character < 0x80) {
    key = character == 0x7F ? KeyBackspace : static_cast<KeyCode>(character);
    return true;
  }
  const int code = cp437_code_of(character);
  if (code < 0) return false;
  key = static_cast<KeyCode>(code);
  return true;
}

}  // namespace

PlainDisplay::PlainDisplay(int input_descriptor, CheckedOutput& output, ScreensLog* screens_log)
    : input(input_descriptor), out(output), log(screens_log) {
  written.fill(true);
  prompt_ends_line = ::isatty(input) == 0;
  interrupted = 0;
  if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_pipe[0] = wake_pipe[1] = -1;
    return;  // without a pipe to wake a wait, SIGINT keeps its default and ends the process
  }
  wake_descriptor = wake_pipe[1];
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // Interrupted calls of the run's file work go on; the wait wakes through the pipe.
  action.sa_flags = SA_RESTART;
  action.sa_handler = note_interrupt;
  ::sigaction(SIGINT, &action, &kept_interrupt);
}

PlainDisplay::~PlainDisplay() {
  if (wake_pipe[0] < 0) return;
  ::sigaction(SIGINT, &kept_interrupt, nullptr);
  wake_descriptor = -1;
  ::close(wake_pipe[0]);
  ::close(wake_pipe[1]);
}

void PlainDisplay::move_cursor(int column, int row) {
  screen.cursor_column = column;
  screen.cursor_row = row;
}

void PlainDisplay::write_cell(Byte character, Byte attribute) {
  const int column = screen.cursor_column;
  const int row = screen.cursor_row;
  if (column >= 0 && column < ScreenColumns && row >= 0 && row < ScreenRows &&
      screen.character[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] !=
          character)
    written[static_cast<std::size_t>(row)] = true;
  screen.write(character, attribute);
}

void PlainDisplay::blank_window(Byte attribute) {
  for (std::size_t row = 0; row < screen.character.size(); ++row)
    for (const Byte code : screen.character[row])
      if (code != ' ') written[row] = true;
  screen.blank(attribute);
}

void PlainDisplay::awaiting(Awaited what) {
  awaited = what;
  field.clear();
}

void PlainDisplay::awaiting_path(std::string_view text) {
  awaited = Awaited::PathField;
  field.assign(text);
}

void PlainDisplay::linking_library(std::string_view file) {
  out.write("linking " + utf8_of(file) + "\n");
}

KeyCode PlainDisplay::wait_key(bool /*discard_typed_ahead*/) {
  if (log != nullptr) log->picture_at_wait(screen);
  const Awaited waited_for = awaited;
  awaited = Awaited::Key;
  // The keys of a line replacing the path field's text belong to the field alone.
  if (waited_for != Awaited::PathField) keys.clear();
  for (;;) {
    if (interrupted != 0) end_as_break();
    if (!keys.empty()) {
      const KeyCode key = keys.front();
      keys.pop_front();
      if (key == KeyBreak) end_as_break();
      return key;
    }
    print_changes_and_prompt(waited_for);
    std::string line;
    if (!read_line(line)) end_as_break();
    prompt_open = false;
    // A line that answers nothing (a character without a code) asks again.
    keys = keys_of_line(line, waited_for == Awaited::PathField);
  }
}

std::deque<KeyCode> PlainDisplay::keys_of_line(const std::string& line, bool field_wait) {
  KeyCode named = 0;
  if (line.empty()) return {KeyEnter};
  if (key_of_bracketed_name(line, named)) return {named};
  std::deque<KeyCode> line_keys;
  std::size_t at = 0;
  if (field_wait) {
    // The field is cleared as Home clears it, the line typed into it and accepted; a control
    // character in the line is no part of a path and is passed over.
    line_keys.push_back(KeyHome);
    while (at < line.size()) {
      char32_t character = 0;
      KeyCode key = 0;
      if (next_character(line, at, character) && character >= 0x20 &&
          key_of_character(character, key) && key != KeyBackspace)
        line_keys.push_back(key);
    }
    line_keys.push_back(KeyEnter);
    return line_keys;
  }
  char32_t character = 0;
  KeyCode key = 0;
  if (next_character(line, at, character) && key_of_character(character, key)) return {key};
  return {};
}

void PlainDisplay::print_changes_and_prompt(Awaited waited_for) {
  std::string text;
  for (std::size_t row = 0; row < written.size(); ++row) {
    if (!written[row]) continue;
    written[row] = false;
    const std::string line = plain_text(screen.character[row]);
    if (!line.empty()) text += line + "\n";
  }
  if (beeped) text.push_back('\a');
  beeped = false;
  text += waited_for == Awaited::PathField ? "path> " + utf8_of(field) : std::string("key> ");
  if (prompt_ends_line) text.push_back('\n');
  prompt_open = !prompt_ends_line;
  out.write(text);
}

bool PlainDisplay::read_line(std::string& line) {
  for (;;) {
    if (interrupted != 0) end_as_break();
    const std::size_t end = unread.find('\n');
    if (end != std::string::npos || (input_ended && !unread.empty())) {
      line = unread.substr(0, std::min(end, LongestLine));
      unread.erase(0, end == std::string::npos ? end : end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    if (input_ended) return false;
    pollfd ready[2] = {{input, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    const nfds_t count = wake_pipe[0] >= 0 ? 2 : 1;
    if (::poll(ready, count, -1) < 0) {
      if (errno == EINTR) continue;
      input_ended = true;
      continue;
    }
    if (count == 2 && (ready[1].revents & POLLIN) != 0) {
      char drained[16];
      while (::read(wake_pipe[0], drained, sizeof drained) > 0) {
      }
      continue;
    }
    if (ready[0].revents == 0) continue;
    char buffer[ReadBytes];
    const ssize_t got = ::read(input, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      input_ended = true;
      continue;
    }
    std::string_view bytes(buffer, static_cast<std::size_t>(got));
    // The rest of a line cut at its longest is passed over up to its end.
    if (skipping_rest) {
      const std::size_t line_end = bytes.find('\n');
      if (line_end == std::string_view::npos) continue;
      bytes.remove_prefix(line_end);
      skipping_rest = false;
    }
    unread.append(bytes);
    const std::size_t last_end = unread.rfind('\n');
    const std::size_t last_start = last_end == std::string::npos ? 0 : last_end + 1;
    if (unread.size() - last_start > LongestLine) {
      unread.resize(last_start + LongestLine);
      skipping_rest = true;
    }
  }
}

void PlainDisplay::end_as_break() {
  if (prompt_open) out.write("\n");
  prompt_open = false;
  throw ProgramEnd{exit_code(ExitStatus::Break), ""};
}
