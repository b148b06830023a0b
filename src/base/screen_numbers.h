#pragma once
// The numbers of the twelve full screens of the screen table.

// A screen of the table, by what it shows; the value is its place in the table (the number at
// the right of its title row is another one, its display number).
enum class ScreenNumber {
  Empty = 0,                  // a lone CR; no step shows it
  Menu = 1,                   // the installation menu at start-up
  WindowsDirectory = 2,       // the prompt for the Windows directory
  LibrariesDirectory = 3,     // the prompt for the library directory
  ErrorDetected = 4,          // an error message of the table
  LoadingFiles = 5,           // while the index file is read
  InsertAnotherDiskette = 6,  // the diskette prompt
  CopyingFiles = 7,           // while library files are copied
  LinkingLibraries = 8,       // while one library file is linked
  SearchingForLibraries = 9,  // while the library directories are searched
  ErrorInIndex = 10,          // a library of the index is found in no directory
  NotLibraryDisk = 11,        // the diskette holds no library manifest
};
