#include "nbd_library.h"

#include "shared_library.h"

namespace {

struct Loaded {
  NbdLibrary functions;
  std::string error;
};

Loaded load() {
  Loaded loaded;
  void* library = load_shared_library(LIBGRAFT_LIBNBD_FILE, loaded.error);
  if (library == nullptr) return loaded;
#define LIBGRAFT_NBD_LOAD(name)                                      \
  loaded.functions.name = reinterpret_cast<decltype(&::nbd_##name)>( \
      shared_library_symbol(library, "nbd_" #name, loaded.error));   \
  if (loaded.functions.name == nullptr) return loaded;
  LIBGRAFT_NBD_FUNCTIONS(LIBGRAFT_NBD_LOAD)
#undef LIBGRAFT_NBD_LOAD
  return loaded;
}

const Loaded& loaded() {
  static const Loaded once = load();
  return once;
}

}  // namespace

bool load_libnbd(std::string& error) {
  error = loaded().error;
  return error.empty();
}

const NbdLibrary& libnbd() {
  return loaded().functions;
}
