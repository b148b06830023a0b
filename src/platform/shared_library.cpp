#include "shared_library.h"

#include <dlfcn.h>

void* load_shared_library(const char* file_name, std::string& error) {
  // RTLD_NOW: a missing symbol is found here rather than at the first call that needs it.
  void* library = ::dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* said = ::dlerror();
    error = said != nullptr ? said : std::string(file_name) + " cannot be loaded";
  }
  return library;
}

void* shared_library_symbol(void* library, const char* name, std::string& error) {
  ::dlerror();
  void* address = ::dlsym(library, name);
  if (address == nullptr) {
    const char* said = ::dlerror();
    error = said != nullptr ? said : std::string(name) + " is not in the library";
  }
  return address;
}
