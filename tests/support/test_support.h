#pragma once
// Helpers shared by the tests: temporary fixture directories, files, screens, the environment of
// the programs they run, and a fresh program state.

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "dos/dos_drives.h"
#include "failing_files.h"
#include "file_bytes.h"
#include "manifest_line.h"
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

/// count cells of one code page 437 glyph, as a row of a picture holds them.
std::string times(unsigned char glyph, std::size_t count);
/// Fills every cell with a mark ('~', bright white), so that a cell a picture should not touch
/// shows if it did.
void fill_screen(MemoryDisplay& display);
/// The screen's 25 rows as the display holds them now, trailing blanks removed.
std::vector<std::string> screen_rows(const MemoryDisplay& display);

// The in-memory display that also keeps the screen's rows at every key wait, before the key is
// taken.
struct WaitRecordingDisplay : MemoryDisplay {
  std::vector<std::vector<std::string>> pictures;
  /// Keeps the picture, then waits as the in-memory display does.
  KeyCode wait_key(bool discard_typed_ahead) override;
};

// Sets an environment variable for this process and the programs it runs (XDG_STATE_HOME, say,
// so that what a run keeps there lands in the test's directory); puts the old value back when
// it goes, or at restore().
struct VariableForRuns {
  std::string name;
  std::string old;
  bool had = false;
  bool restored = false;
  /// Sets the variable to the value, keeping the old one.
  VariableForRuns(const char* variable, const std::string& value) : name(variable) {
    if (const char* given = ::getenv(variable)) {
      had = true;
      old = given;
    }
    ::setenv(variable, value.c_str(), 1);
  }
  ~VariableForRuns() { restore(); }
  VariableForRuns(const VariableForRuns&) = delete;
  VariableForRuns& operator=(const VariableForRuns&) = delete;
  /// Puts the old value back, or takes the variable away when there was none.
  void restore() {
    if (restored) return;
    restored = true;
    if (had)
      ::setenv(name.c_str(), old.c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

// Sets TZ for this process's own reading of local times and for the programs it runs, so that
// the FAT's local times are the zone's; puts the old zone back when it goes.
struct ZoneForRuns {
  VariableForRuns zone;
  /// Sets the zone by its TZ name ("UTC0", "Europe/Berlin").
  explicit ZoneForRuns(const char* name) : zone("TZ", name) { ::tzset(); }
  ~ZoneForRuns() {
    zone.restore();
    ::tzset();
  }
  ZoneForRuns(const ZoneForRuns&) = delete;
  ZoneForRuns& operator=(const ZoneForRuns&) = delete;
};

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

/// A NUL-ended byte string of the program as a host string, to compare and print.
/// Whether the sweeps of failures, kills and power cuts cover every point of a run instead of
/// their bounded sample: LIBGRAFT_FULL_SWEEPS=1 (minutes of runs, for a change to the writer).
inline bool full_sweeps() {
  const char* given = std::getenv("LIBGRAFT_FULL_SWEEPS");
  return given != nullptr && *given != '\0' && std::string_view(given) != "0";
}

inline std::string text_of(const Byte* text) {
  return host_chars(text);
}

/// A drive map with one directory for each drive letter given, as "A=/dir".
DriveMap drive_map(std::initializer_list<std::pair<char, std::string>> drives);

/// Names a DOS directory in a library directory slot of the program, as its settings do.
void set_slot(ProgramState& state, std::size_t slot, std::string_view dos_directory);

/// size bytes of a fixed pseudo-random pattern, different for each seed.
std::string pattern(std::size_t size, unsigned seed);
/// size bytes of the linear congruential sequence that starts from the state (the generator
/// behind pattern, for fixtures that give the state themselves).
std::string generated_bytes(std::size_t size, unsigned state);
