#pragma once
// Screens as the user sees them, row by row, for the tests that look at whole screens.

#include <string>
#include <vector>

namespace expected {

// The installation menu (screen 1): its twelve rows of text; the rows below are empty.
inline const std::vector<std::string> MENU = {
    "                       LIBGRAFT INSTALLATION MENU  V1.0T                0001",
    "",
    "The LIBGRAFT utility allows you to install the optional Vellora Studio",
    "",
    "libraries on a fixed disk.",
    "",
    "",
    "                                                                   Press",
    "",
    "To: Install the optional libraries on your fixed disk                F",
    "",
    "    Abort the installation process                                   A",
};

/// The error screen (screen 4) showing the message on row 12; the rows below are empty.
inline std::vector<std::string> error_screen(const std::string& message) {
  return {
      "                                ERROR DETECTED                          0005",
      "",
      "       LIBGRAFT has detected an error in the link process.  Please attempt",
      "",
      "       to correct the error and restart or continue the installation",
      "",
      "       process.  If you continue to have problems, call our technical",
      "",
      "       support staff at (800) 555-0199.",
      "",
      "       The error is:",
      "",
      "       " + message,
      "",
      "       Press any key to continue.",
  };
}

/// The rows padded with empty rows to the 25 rows of the screen.
inline std::vector<std::string> whole_screen(std::vector<std::string> rows) {
  rows.resize(25);
  return rows;
}

}  // namespace expected
