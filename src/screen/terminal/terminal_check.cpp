// Kept apart from the display: the terminfo header defines a macro for every capability name.
#include "screen/terminal/terminal_check.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "screen/display.h"

// Refuses a terminal the screen cannot be drawn on, before anything is sent to it: TERM unset,
// unknown, or naming a terminal that cannot place its cursor (dumb, a printing terminal).
void check_terminal() {
  const char* name = std::getenv("TERM");
  if (name == nullptr || *name == 0)
    throw ProgramEnd{
        2,
        "libgraft: TERM is not set: a full-screen terminal is needed (or --plain for plain "
        "lines, or --keys FILE)"};
  int result = 0;
  if (::setupterm(nullptr, STDOUT_FILENO, &result) != OK)
    throw ProgramEnd{exit_code(ExitStatus::Usage),
                     std::string("libgraft: unknown terminal type '") + name +
                         "' (check TERM, or give --plain for plain lines)"};
  TERMINAL* probe = cur_term;
  const char* address = tigetstr(const_cast<char*>("cup"));
  const bool can_place_cursor = address != nullptr && address != reinterpret_cast<const char*>(-1);
  ::del_curterm(probe);
  if (!can_place_cursor)
    throw ProgramEnd{exit_code(ExitStatus::Usage),
                     std::string("libgraft: the terminal '") + name +
                         "' cannot place its cursor: a full-screen terminal is needed (or "
                         "--plain for plain lines, or --keys FILE)"};
}
