/*
 * Builds the path from environment variables alone, without creating or checking the directory; a
 * relative value counts as unset.
 */
#include "platform/state_directory.h"

#include <cstdlib>

std::string libgraft_state_directory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/libgraft";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return "";
  return std::string(home) + "/.local/state/libgraft";
}
