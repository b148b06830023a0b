/*
 * Loads libnbd's functions into one static table on the first call; both accessors share that
 * single result.
 */
#include "platform/nbd_library.h"

#include "platform/shared_library.h"

namespace {

const LoadedLibrary<NbdLibrary>& loaded() {
  static const LoadedLibrary<NbdLibrary> once =
      load_library<NbdLibrary>(LIBGRAFT_LIBNBD_FILE, [](NbdLibrary& functions, auto visit) {
// For close this expands to visit(functions.close, "nbd_close"), pairing member and symbol.
#define LIBGRAFT_FIND(name) visit(functions.name, "nbd_" #name);
        LIBGRAFT_NBD_FUNCTIONS(LIBGRAFT_FIND)
#undef LIBGRAFT_FIND
      });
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
