#pragma once
// Whether the terminal on standard output can show the program's screen.

/// Refuses a terminal the screen cannot be drawn on, before anything is sent to it or its modes
/// change: TERM unset, unknown, or naming a terminal that cannot place its cursor (dumb, a
/// printing terminal). Throws ProgramEnd with the usage status and the message.
void check_terminal();
