/*
 * While these signals are ignored, a write fails with EPIPE or EFBIG instead of ending the
 * process.
 */
#include "platform/write_signals.h"

#include <csignal>

void ignore_write_signals(KeptWriteSignals& kept) {
  // A second save would record SIG_IGN as the handler to restore.
  if (kept.kept) return;
  kept.pipe_handler = std::signal(SIGPIPE, SIG_IGN);
  kept.file_size_handler = std::signal(SIGXFSZ, SIG_IGN);
  kept.kept = true;
}

void restore_write_signals(KeptWriteSignals& kept) {
  if (!kept.kept) return;
  if (kept.pipe_handler != SIG_ERR) std::signal(SIGPIPE, kept.pipe_handler);
  if (kept.file_size_handler != SIG_ERR) std::signal(SIGXFSZ, kept.file_size_handler);
  kept.kept = false;
}
