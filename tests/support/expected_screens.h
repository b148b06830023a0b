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

/// The rows padded with empty rows to the 25 rows of the screen.
inline std::vector<std::string> whole_screen(std::vector<std::string> rows) {
  rows.resize(25);
  return rows;
}

}  // namespace expected
