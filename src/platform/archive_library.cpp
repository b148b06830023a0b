/*
 * Resolves libarchive's functions by name at the first call of either accessor and keeps the table
 * and the load error in one function-local static, so both report the same single attempt.
 */
#include "platform/archive_library.h"

#include "platform/shared_library.h"

namespace {

const LoadedLibrary<ArchiveLibrary>& loaded() {
  static const LoadedLibrary<ArchiveLibrary> once = load_library<ArchiveLibrary>(
      LIBGRAFT_LIBARCHIVE_FILE, [](ArchiveLibrary& functions, auto visit) {
#define LIBGRAFT_FIND(name) visit(functions.name, "archive_" #name);
        LIBGRAFT_ARCHIVE_FUNCTIONS(LIBGRAFT_FIND)
#undef LIBGRAFT_FIND
      });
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
