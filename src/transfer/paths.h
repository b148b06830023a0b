#pragma once
// Paths formed from a directory and a file name, and files opened by them.

#include <cstdint>

#include "base/bytes.h"
#include "dos/dos_drives.h"
#include "dos/dos_streams.h"

inline constexpr std::size_t PathBufferBytes = 68;  // 67 characters and the terminator

// Whether join_path formed the path, with the 1 and 0 it gives.
enum class PathJoin { Refused = 0, Joined = 1 };

/// Directory, a backslash unless it ends with one, and the name, into destination (68 bytes);
/// Joined, or Refused with the empty text when the directory is empty or the path does not fit.
PathJoin join_path(Byte* destination, const Byte* directory, const Byte* name);
/// Opens the name in the directory with mode "rb", "rt" or "wb"; null when the directory is
/// empty, the name is not a plain file name, or the file cannot be opened.
StreamPointer open_in_dir(DosDrives& drives, const Byte* directory, const Byte* name,
                          const char* mode);
/// Opens a plain handle, access 0 (read) or 2 (read and write, existing file); no handle on
/// failure.
DosHandle open_raw_in_dir(DosDrives& drives, const Byte* directory, const Byte* name, int access);
