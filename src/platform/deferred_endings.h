#pragma once
// The signals that end the program, held back while a change to a disk is under way, so that
// Ctrl-C, a closed terminal or a kill -TERM ends the program only once the change is done or
// undone and nothing of it is left for the next run to set right.

#include <signal.h>

// Holds back SIGINT, SIGTERM, SIGHUP and SIGQUIT for its life on the calling thread; a signal
// that came meanwhile is delivered when it ends.
class DeferredEndings {
 public:
  DeferredEndings();
  ~DeferredEndings();
  DeferredEndings(const DeferredEndings&) = delete;
  DeferredEndings& operator=(const DeferredEndings&) = delete;

 private:
  sigset_t kept;
  bool held = false;
};
