#include "archive_library.h"

#include "shared_library.h"

namespace {

struct Loaded {
  ArchiveLibrary functions;
  std::string error;
};

Loaded load() {
  Loaded loaded;
  void* library = load_shared_library(LIBGRAFT_LIBARCHIVE_FILE, loaded.error);
  if (library == nullptr) return loaded;
#define LIBGRAFT_ARCHIVE_LOAD(name)                                      \
  loaded.functions.name = reinterpret_cast<decltype(&::archive_##name)>( \
      shared_library_symbol(library, "archive_" #name, loaded.error));   \
  if (loaded.functions.name == nullptr) return loaded;
  LIBGRAFT_ARCHIVE_FUNCTIONS(LIBGRAFT_ARCHIVE_LOAD)
#undef LIBGRAFT_ARCHIVE_LOAD
  return loaded;
}

const Loaded& loaded() {
  static const Loaded once = load();
  return once;
}

}  // namespace

bool load_libarchive(std::string& error) {
  error = loaded().error;
  return error.empty();
}

const ArchiveLibrary& libarchive() {
  return loaded().functions;
}
