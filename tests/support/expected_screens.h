#pragma once
// Screens as the user sees them, row by row, for the tests that look at whole screens.

#include <string>
#include <vector>

namespace expected {

// Row 0 of each screen the program shows: its title and its number, as the user sees them.
inline const std::string MenuTitle =
    "                       LIBGRAFT INSTALLATION MENU  V1.0T                0001";
inline const std::string WindowsTitle =
    "                         WINDOWS DIRECTORY FOR LIBGRAFT                 0002";
inline const std::string LibrariesTitle =
    "                         LIBGRAFT LIBRARIES DIRECTORY                   0004";
inline const std::string ErrorTitle =
    "                                ERROR DETECTED                          0005";
inline const std::string LoadingTitle =
    "                                LOADING FILES                           0006";
inline const std::string InsertTitle =
    "                           INSERT ANOTHER DISKETTE                      0007";
inline const std::string CopyingTitle =
    "                                COPYING FILES                           0012";
inline const std::string LinkingTitle =
    "                         LINKING LIBRARIES INTO INDEX                   0014";
inline const std::string SearchingTitle =
    "                            SEARCHING FOR LIBRARIES                     0015";
inline const std::string IndexErrorTitle =
    "                            ERROR DETECTED IN INDEX                     0016";
inline const std::string NotLibraryTitle =
    "                       INSERT AN OPTIONAL LIBRARY DISK                  0019";

// The installation menu (screen 1): its twelve rows of text; the rows below are empty.
inline const std::vector<std::string> MENU = {
    MenuTitle,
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

// What a run writes to standard output as it ends: the line of a completed installation, and
// the whole output of a completed run and of an aborted one.
inline const std::string CompletedText =
    "Installation and linking of optional libraries completed successfully.";
inline const std::string CompletedOutput = CompletedText + "\nEnd of LIBGRAFT.\n";
inline const std::string AbortedOutput = "LIBGRAFT aborted.\n";

/// The error screen (screen 4) showing the message on row 12; the rows below are empty.
inline std::vector<std::string> error_screen(const std::string& message) {
  return {
      ErrorTitle,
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
