#pragma once
// The signals that a failing write raises on the host (SIGPIPE for a closed pipe, SIGXFSZ past
// the file size limit), ignored so that the write comes back as a failed call instead.

/// The dispositions that ignore_write_signals replaced, kept to be put back.
struct KeptWriteSignals {
  bool kept = false;
  void (*pipe_handler)(int) = nullptr;
  void (*file_size_handler)(int) = nullptr;
};

/// Ignores SIGPIPE and SIGXFSZ and keeps what they were in kept; when kept already holds
/// dispositions, nothing changes, so that the first ones are the ones put back.
void ignore_write_signals(KeptWriteSignals& kept);
/// Puts back the dispositions kept by ignore_write_signals; nothing when none are kept.
void restore_write_signals(KeptWriteSignals& kept);
