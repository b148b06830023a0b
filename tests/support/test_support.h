#pragma once
// Helpers shared by the tests: temporary fixture directories, files, and a fresh program state.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_drives.h"
#include "failing_files.h"
#include "file_bytes.h"
#include "run/state.h"
#include "screen/memory_display.h"

// A temporary directory, removed with everything in it when the object goes.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  /// path + "/" + relative
  std::string operator/(std::string_view relative) const;
};

/// Whether a host path exists.
bool file_exists(const std::string& path);
/// The modification time of a host file in whole seconds, or -1.
std::int64_t modified_seconds(const std::string& path);
/// The names in a host directory, sorted.
std::vector<std::string> directory_names(const std::string& path);
/// Makes a directory and its parents.
void make_directory(const std::string& path);

// A whole fresh program on the in-memory display, with the given drives. Buffers allocated.
struct TestProgram {
  FailingFiles files;
  MemoryDisplay display;
  std::unique_ptr<DosDrives> drives;
  std::unique_ptr<ProgramState> state;

  /// Drives from a map; the working directory defaults to drive A:'s first directory. With
  /// fail_at, the fail_at-th file call from the making of the drives on fails (0: none).
  explicit TestProgram(DriveMap map = {}, std::string working_directory = {}, long fail_at = 0);
  /// Allocates the four buffers as the program does (without showing anything).
  void allocate();
};

/// Allocates the four buffers of a program state as the program does (without showing anything).
void allocate_test_buffers(ProgramState& state);

/// A drive map with one directory for each drive letter given, as "A=/dir".
DriveMap drive_map(std::initializer_list<std::pair<char, std::string>> drives);

/// Names a DOS directory in a library directory slot of the program, as its settings do.
void set_slot(ProgramState& state, std::size_t slot, std::string_view dos_directory);

/// A manifest record: the name in its 16-character field, the description, CR LF.
std::string manifest_line(const std::string& name, const std::string& description);
/// size bytes of a fixed pseudo-random pattern, different for each seed.
std::string pattern(std::size_t size, unsigned seed);
