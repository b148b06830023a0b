#include "driver/entry.h"
// Placeholder until this part is built.
int main() { return 0; }
