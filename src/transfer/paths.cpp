#include "transfer/paths.h"

#include <cstring>

namespace {

constexpr Byte Backslash = 0x5C;

// Whether the name is a plain file name: no directory, no drive, not . or .., not empty. Any
// other name (one taken from a diskette's manifest, say) could reach outside the directory.
bool is_plain_name(const Byte* name) {
  const std::size_t length = text_length(name);
  if (length == 0) return false;
  if (std::strcmp(host_chars(name), ".") == 0 || std::strcmp(host_chars(name), "..") == 0)
    return false;
  for (std::size_t i = 0; i < length; ++i)
    if (name[i] == Backslash || name[i] == '/' || name[i] == ':') return false;
  return true;
}

// Joins the directory and a plain name into the path buffer; false when nothing may be opened.
bool form_path(Byte (&path)[PathBufferBytes], const Byte* directory, const Byte* name) {
  if (!is_plain_name(name)) return false;
  return join_path(path, directory, name) == PathJoin::Joined;
}

}  // namespace

PathJoin join_path(Byte* destination, const Byte* directory, const Byte* name) {
  destination[0] = 0;
  const std::size_t directory_length = text_length(directory);
  if (directory_length == 0) return PathJoin::Refused;
  const bool needs_separator = directory[directory_length - 1] != Backslash;
  const std::size_t name_length = text_length(name);
  const std::size_t total = directory_length + (needs_separator ? 1 : 0) + name_length;
  // A path that does not fit the buffer is refused whole, never cut short.
  if (total > PathBufferBytes - 1) return PathJoin::Refused;
  std::memcpy(destination, directory, directory_length);
  std::size_t end = directory_length;
  if (needs_separator) destination[end++] = Backslash;
  std::memcpy(destination + end, name, name_length);
  destination[total] = 0;
  return PathJoin::Joined;
}

StreamPointer open_in_dir(DosDrives& drives, const Byte* directory, const Byte* name,
                          const char* mode) {
  Byte path[PathBufferBytes];
  if (!form_path(path, directory, name)) return nullptr;
  return open_dos_stream(drives, host_chars(path), mode);
}

DosHandle open_raw_in_dir(DosDrives& drives, const Byte* directory, const Byte* name, int access) {
  Byte path[PathBufferBytes];
  if (!form_path(path, directory, name)) return {};
  return open_dos_handle(drives, host_chars(path), access);
}
