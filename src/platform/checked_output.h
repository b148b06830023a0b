#pragma once
// An output stream whose every write, flush and close is checked, so that a full disk or a
// pipe whose reader has gone is reported instead of lost.

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

// One output of the run (standard output, the screens file) and the first failure it met. It
// owns its file and closes it once: it is neither copied nor moved.
struct CheckedOutput {
  std::FILE* file = nullptr;
  std::string name;  // how a message names it: "standard output", "the screens file 'x'"
  int error = 0;     // errno of the first failed write, flush or close; 0 while all went well

  CheckedOutput() = default;
  /// Takes over an open file (standard output included), to be closed by this output alone.
  CheckedOutput(std::FILE* open_file, std::string output_name)
      : file(open_file), name(std::move(output_name)) {}
  CheckedOutput(const CheckedOutput&) = delete;
  CheckedOutput& operator=(const CheckedOutput&) = delete;

  /// Writes the bytes and flushes them; after a failure nothing more is written.
  void write(std::string_view bytes);
  /// Flushes and closes the file (standard output too); false when anything failed so far.
  bool close();
  /// "libgraft: cannot write NAME: REASON".
  std::string failure_message() const;
  ~CheckedOutput();
};
