#pragma once
// The exit statuses of the program: one table for the installation and the index tools alike.

// How the process ends, as its exit status.
enum class ExitStatus {
  Completed = 0,     // the installation completed; --check found nothing; --list, --repair done
  Aborted = 1,       // the installation was aborted; --check found an inconsistency; a refusal
  Usage = 2,         // a usage error, no usable terminal; the index tools found nothing to work on
  ScriptSpent = 3,   // the key script ran out while a key was awaited
  OutputFailed = 4,  // an output (standard output, the screens file, the report) was not written
  Break = 130,       // Ctrl-C, the DOS break
};

/// The number the process exits with, for the places that hand a status to the host.
constexpr int exit_code(ExitStatus status) {
  return static_cast<int>(status);
}
