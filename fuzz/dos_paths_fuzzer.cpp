// libFuzzer target: see dos_paths_entry.h for what the input is and what must hold.

#include <cstdio>
#include <cstdlib>

#include "dos_paths_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string problem = fuzz::fuzz_dos_paths(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "dos_paths: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
