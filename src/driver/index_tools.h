#pragma once
// The index tools of the command line: listing the index, checking it against the library
// files, and rebuilding it. They find the library directories as the installation does, never
// prompt and never show a screen: they write text lines and return the exit status.

#include <iosfwd>
#include <string>
#include <vector>

#include "base/exit_status.h"
#include "dos/dos_drives.h"

// Each tool returns Completed when it listed, found no inconsistency or repaired; Aborted when
// it found an inconsistency or the repair wrote nothing; Usage when there is no library
// directory or no index to work on; OutputFailed when the output could not be written.

/// Lists the libraries the index links and its counters on out. The library directories are
/// the DOS paths in libraries, in slot order (at most four), or when there are none those of
/// the [V&S] section of C:\WINDOWS\WIN.INI. Messages go to err.
ExitStatus list_index(DosDrives& drives, const std::vector<std::string>& libraries,
                      std::ostream& out, std::ostream& err);
/// Writes every inconsistency of the index with the library files on out, one a line, then a
/// line that counts them; Aborted when there is any.
ExitStatus check_index(DosDrives& drives, const std::vector<std::string>& libraries,
                       std::ostream& out, std::ostream& err);
/// Rebuilds the index from the library files and writes it wherever the installation would;
/// out gets one line for each library linked, each library dropped and each index written.
/// When it cannot write, every index is left as it was and err says so (Aborted). It holds
/// the library directories' locks while it works; a directory that another run holds is
/// refused, nothing written (Aborted).
ExitStatus repair_index(DosDrives& drives, const std::vector<std::string>& libraries,
                        std::ostream& out, std::ostream& err);
