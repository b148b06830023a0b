#pragma once
// An output stream whose every write, flush and close is checked, so that a full disk or a
// pipe whose reader has gone is reported instead of lost.

#include <cstdio>
#include <string>
#include <string_view>

// One output of the run (standard output, the screens file) and the first failure it met.
struct CheckedOutput {
  std::FILE* file = nullptr;
  std::string name;  // how a message names it: "standard output", "the screens file 'x'"
  int error = 0;     // errno of the first failed write, flush or close; 0 while all went well

  /// Writes the bytes and flushes them; after a failure nothing more is written.
  void write(std::string_view bytes);
  /// Flushes and closes the file (standard output too); false when anything failed so far.
  bool close();
  /// "libgraft: cannot write NAME: REASON".
  std::string failure_message() const;
  ~CheckedOutput();
};
