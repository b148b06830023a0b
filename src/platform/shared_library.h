#pragma once
// Libraries that only some disks need (libnbd for the emulators' formats and NBD servers,
// libarchive for archives and compressed images) are loaded when the first such disk is opened:
// linked in, they would cost every run their start-up (TLS and XML initialisation, several MiB
// and milliseconds) even when every drive is a directory or a raw image.

#include <string>
#include <type_traits>

/// Loads the library of the given file name, once; its handle, or nullptr with the loader's
/// reason in `error`.
void* load_shared_library(const char* file_name, std::string& error);

/// The address of a symbol of a loaded library, or nullptr with the reason in `error`.
void* shared_library_symbol(void* library, const char* name, std::string& error);

// A library's functions once it is loaded, or why it could not be.
template <typename Functions>
struct LoadedLibrary {
  Functions functions;
  std::string error;  // empty when the library and every function were found
};

/// Loads the library and finds each of its functions: each(functions, visit) calls
/// visit(member, symbol name) for every member of the functions.
template <typename Functions, typename EachFunction>
LoadedLibrary<Functions> load_library(const char* file_name, EachFunction each) {
  LoadedLibrary<Functions> loaded;
  void* library = load_shared_library(file_name, loaded.error);
  if (library == nullptr) return loaded;
  each(loaded.functions, [&](auto& member, const char* name) {
    if (!loaded.error.empty()) return;
    member = reinterpret_cast<std::remove_reference_t<decltype(member)>>(
        shared_library_symbol(library, name, loaded.error));
  });
  return loaded;
}
