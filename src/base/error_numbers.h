#pragma once
// The numbers of the fourteen messages of the error table.

// A message of the error table, by what it says; the value is its number, "#N" in its text.
enum class ErrorNumber {
  FailedRerun = 0,               // LIBGRAFT failed... rerun.
  NotFromFloppy = 1,             // Must be run from a floppy disk.
  IndexNotFound = 2,             // File 'INDEX.VSL' not found with libraries.
  Empty3 = 3,                    // the number alone
  NoLibraryDiskette = 4,         // Disk Error or no Optional Library diskette found in drive.
  NotEnoughMemory = 5,           // There is not enough memory to run LIBGRAFT.
  DriveNotReady = 6,             // Disk error or drive not ready.
  Empty7 = 7,                    // the number alone
  DiskErrorLinking = 8,          // Disk error while linking the Optional Library diskette.
  WriteProtected = 9,            // Disk error or disk is write protected.
  Empty10 = 10,                  // the number alone
  UnableToLink = 11,             // Unable to link library into index.
  IndexNotOnFirstDiskette = 12,  // File 'INDEX.VSL' not found on Symbol Library #1 Diskette.
  DestinationFull = 13,          // Destination disk is full.
};
