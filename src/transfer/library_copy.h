#pragma once
// Copying the library files of a diskette into the library directory, dates kept.

#include <cstdint>

#include "dos/dos_streams.h"
#include "run/state.h"

// How copying a diskette ended, with the result codes of the installation sequence as values.
enum class CopyResult : std::int16_t {
  NotLibraryDisk = -1,  // no manifest: ScreenNumber::NotLibraryDisk was shown
  Failed = 0,           // DiskErrorLinking, UnableToLink or DestinationFull was shown
  Done = 1,
};

/// Copies every file of the diskette's manifest into the slot's directory.
CopyResult copy_libraries(ProgramState& state, const Byte* diskette, std::uint16_t slot);
/// Gives the written copy the modification time of the name in the source directory; silent
/// when the time cannot be read. A source on a FAT image also gives its date and time words,
/// which a copy into a fixed-disk image gets as they are.
void copy_file_time(ProgramState& state, const Byte* source_directory, const Byte* name,
                    DosStream& copy);
/// Locks and holds every library directory of the slots (each is resolved once: later files in
/// it are reached through the locked handle), then removes the temporary files that earlier
/// runs left in them. A directory that another run holds ends the run at once, nothing changed,
/// with a line for standard error (ProgramEnd, ExitStatus::Aborted). A directory that cannot be
/// locked (it does not exist, or its file system keeps no locks) is used unlocked, and temporary
/// files in it are left alone, as they may be another run's. Before that, every hard-disk image of
/// C: to Z: is opened and locked (refused as a directory in use is, when another program holds it).
void lock_library_directories(ProgramState& state);
