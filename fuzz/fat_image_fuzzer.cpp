// libFuzzer target: see fat_image_entry.h for what the input is and what must hold.

#include <cstdio>
#include <cstdlib>

#include "fat_image_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string problem = fuzz::fuzz_fat_image(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "fat_image: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
