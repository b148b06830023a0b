/*
 * Blocks four signals in the thread's mask and later restores the mask it found, so nested
 * instances unblock only with the outermost.
 */
#include "platform/deferred_endings.h"

#include <pthread.h>

DeferredEndings::DeferredEndings() {
  sigset_t endings;
  sigemptyset(&endings);
  sigaddset(&endings, SIGINT);
  sigaddset(&endings, SIGTERM);
  sigaddset(&endings, SIGHUP);
  sigaddset(&endings, SIGQUIT);
  held = ::pthread_sigmask(SIG_BLOCK, &endings, &kept) == 0;
}

DeferredEndings::~DeferredEndings() {
  if (held) ::pthread_sigmask(SIG_SETMASK, &kept, nullptr);
}
