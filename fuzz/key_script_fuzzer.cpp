// libFuzzer target: see key_script_entry.h for what the input is and what must hold.

#include <cstdio>
#include <cstdlib>

#include "key_script_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string problem = fuzz::fuzz_key_script(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "key_script: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
