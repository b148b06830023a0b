/*
 * Looks up the tested program's path afresh at each call.
 */
#include "program_path.h"

#include <cstdlib>

// A variable set but empty counts as unset.
const char* libgraft_binary() {
  const char* named = std::getenv("LIBGRAFT_BINARY");
  return named != nullptr && *named != '\0' ? named : LIBGRAFT_BUILT_BINARY;
}
