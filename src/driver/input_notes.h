#pragma once
// What the program says about the user's own inputs: the notes before the first screen on the
// drives that the run will look on and that were not given, and the additions to the lines that
// name an abort after errors #1 and #2.

#include <string>
#include <vector>

#include "dos/dos_drives.h"
#include "run/state.h"

/// The notes (each a line for standard error, "libgraft: note: ...") on the drives not given
/// that the run will look on: the drive of the Windows directory (windows, or C:\WINDOWS when
/// empty), and each drive that a library directory of its WIN.INI names, or C: for the proposed
/// one when WIN.INI names none. Drive A: not given is the working directory, so only B: to Z:
/// can be missing.
std::vector<std::string> missing_drive_notes(DosDrives& drives, const DriveMap& map,
                                             const std::string& windows);
/// Why the current drive is not a diskette drive, for the line after error #1 ("started on C:,
/// the directory drive holding the working directory; give the diskettes as --drive A=...");
/// empty when it is A: or B:.
std::string start_drive_reason(const DriveStacks& stacks, const std::string& working_directory);
/// The line that names why a run was aborted, as abort_explanation gives it, with what the user
/// gave: after #1 the reason of the start drive, after #2 the directories that were searched.
std::string abort_line(const ProgramState& state, const std::string& start_reason);
