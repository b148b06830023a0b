#pragma once
// The whole state of one run, owned by one object: main makes it, each test makes a fresh one.

#include <array>
#include <cstdint>
#include <memory>

#include "base/bytes.h"
#include "base/error_numbers.h"
#include "base/screen_numbers.h"
#include "dos/dos_drives.h"
#include "platform/write_signals.h"
#include "run/run_report.h"
#include "screen/display.h"

inline constexpr std::size_t SymbolIndexBytes = 64000;
inline constexpr std::size_t SymbolIndexWords = 32000;
inline constexpr std::size_t CatalogueEntries = 128;
inline constexpr std::size_t CatalogueBytes = 256;
inline constexpr std::size_t CopyBlockBytes = 4096;
inline constexpr std::size_t MaximumCopyBlocks = 8;
inline constexpr std::size_t DirectorySlotCount = 4;
inline constexpr std::size_t DirectorySlotBytes = 54;  // 53 characters and the terminator
inline constexpr std::size_t ManifestRows = 128;
inline constexpr std::size_t ManifestNameBytes = 17;         // 16 characters and the terminator
inline constexpr std::size_t ManifestDescriptionBytes = 22;  // 21 characters and the terminator

// The symbol index file in each library directory, in the capitals DOS gives its names.
inline constexpr Byte IndexFileName[] = "INDEX.VSL";

// How an installation, and so the run, ended. The values are the key codes of the letters that
// stand for the two endings, A and C, which the installation sequence has always passed up.
enum class Outcome : KeyCode { Aborted = 0x41, Completed = 0x43 };

// The console's record of the cursor and the display adapter.
struct ConsoleState {
  std::int16_t CursorRow = 0;
  std::int16_t CursorColumn = 0;
  std::uint16_t SavedCursorShape = 0;  // 0: nothing saved yet
  std::uint8_t MonochromeDisplay = 0;
  std::uint8_t TextAttribute = 0x0F;
  // The full screen shown last, and how many have been shown so far, so that whoever answers a
  // key wait knows which screen asks and whether it is the one it answered before.
  ScreenNumber Screen = ScreenNumber::Empty;
  std::uint32_t ScreensShown = 0;
};

// The four heap buffers that live for the whole run.
struct Buffers {
  std::unique_ptr<Byte[]> SymbolIndex;                // SymbolIndexBytes
  std::unique_ptr<std::uint16_t[]> LibraryCatalogue;  // CatalogueEntries
  std::unique_ptr<Byte[]> CatalogueBackup;            // CatalogueBytes
  std::unique_ptr<Byte[]> CopyBuffer;                 // CopyBufferSize
  std::uint16_t CopyBufferSize = 0;
};

// The counters of the loaded index.
struct IndexCounters {
  std::uint16_t IndexWordCount = 0;
  std::uint16_t HighestSymbolNumber = 0;
};

// One row of the diskette's manifest.
struct ManifestEntry {
  std::array<Byte, ManifestNameBytes> name{};
  std::array<Byte, ManifestDescriptionBytes> description{};
};

// What ended an aborted run: the last answer or error screen before the outcome.
enum class AbortCause {
  None,
  UserAnswer,      // A confirmed with Y at the menu or at the insert prompt
  ErrorMessage,    // an error screen with a message of the table
  NotLibraryDisk,  // the screen that the diskette in a drive is no library disk
  LibraryNotFound  // the error in the index: a linked library found in no directory
};

// The cause of an abort with what it names, for the line the host prints on standard error.
struct AbortRecord {
  AbortCause cause = AbortCause::None;
  ErrorNumber error_number{};   // ErrorMessage: the message's number
  std::array<Byte, 16> name{};  // NotLibraryDisk: the drive text; LibraryNotFound: the file name

  bool operator==(const AbortRecord&) const = default;
};

// The state of one run of the program.
struct ProgramState {
  ProgramState(Display& run_display, DosDrives& run_drives)
      : display(run_display), drives(run_drives) {}

  Display& display;
  DosDrives& drives;
  ConsoleState console;
  Buffers buffers;
  IndexCounters index;
  std::array<std::array<Byte, DirectorySlotBytes>, DirectorySlotCount> LibraryDirectories{};
  std::array<ManifestEntry, ManifestRows> Manifest{};
  // What the disk-error handler set-up replaced, to be put back at the end of the run.
  KeptWriteSignals disk_error_handler;
  // The heap's count of free 4096-byte items, as the host estimates it (tests set it).
  std::size_t free_block_estimate = MaximumCopyBlocks;
  // The outcome text that the run ended with, for the host to print after the screen is gone.
  const Byte* outcome = nullptr;
  // Why the run is ending aborted, should it end so; each answer or error screen replaces it.
  AbortRecord abort_record;
  // Where the run records what it put in place, linked and wrote; null when nobody asked.
  RunReport* report = nullptr;
};
