#include "console/path_field.h"
// Placeholder until this part is built.
void prompt_path(ProgramState&, int, Byte*) {}
void draw_input_box(ProgramState&) {}
void edit_field(ProgramState&, Byte*) {}
