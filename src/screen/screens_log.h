#pragma once
// Pictures of the screen appended to a file: at every key wait and once at the end.

#include <string>

#include "platform/checked_output.h"
#include "screen/screen_cells.h"

// Appends pictures to a file: a header line, then the 25 rows in UTF-8 without trailing blanks.
// A write that fails stops the pictures but not the run; the host reports it at the end. The
// displays hold a pointer to it; the log itself, like its file, is never copied.
struct ScreensLog {
  CheckedOutput output;
  int waits = 0;

  /// Opens the file for appending; false, with the reason kept, when it cannot be opened.
  bool open(const std::string& path);
  /// The picture taken when a key is awaited: "--- wait N: cursor C,R visible|hidden".
  void picture_at_wait(const ScreenCells& screen);
  /// The last picture: "--- exit: cursor C,R visible|hidden".
  void picture_at_exit(const ScreenCells& screen);
  /// Closes the file; false when it was never opened whole or any picture failed.
  bool close() { return output.close(); }
  /// "libgraft: cannot write the screens file 'PATH': REASON".
  std::string failure_message() const { return output.failure_message(); }
};

/// The picture of a screen without its header line: 25 lines of UTF-8, trailing blanks removed.
std::string screen_picture(const ScreenCells& screen);
