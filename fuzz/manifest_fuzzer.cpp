// libFuzzer target: see manifest_entry.h for what the input is and what must hold.

#include <cstdio>
#include <cstdlib>

#include "manifest_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string problem = fuzz::fuzz_manifest(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "manifest: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
