#pragma once
// Libraries that only some disks need (libnbd for the emulators' formats and NBD servers,
// libarchive for archives and compressed images) are loaded when the first such disk is opened:
// linked in, they would cost every run their start-up (TLS and XML initialisation, several MiB
// and milliseconds) even when every drive is a directory or a raw image.

#include <string>

/// Loads the library of the given file name, once; its handle, or nullptr with the loader's
/// reason in `error`.
void* load_shared_library(const char* file_name, std::string& error);

/// The address of a symbol of a loaded library, or nullptr with the reason in `error`.
void* shared_library_symbol(void* library, const char* name, std::string& error);
