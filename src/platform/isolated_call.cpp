#include "platform/isolated_call.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

// Writes all the bytes; false when the pipe fails.
bool write_all(int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = ::write(descriptor, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

}  // namespace

Isolated run_isolated(const std::function<std::string()>& work, int seconds, std::string& bytes) {
  bytes.clear();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Isolated::Unstartable;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return Isolated::Unstartable;
  }
  if (child == 0) {
    // Only this thread lives in the child; it ends with _exit, so that nothing of the parent's
    // (its buffered output, its exit handlers, its terminal) is touched from here.
    ::close(ends[0]);
    ::signal(SIGPIPE, SIG_IGN);
    // A crash ends the child quietly: no handler of the parent's (a sanitizer's report, a
    // fuzzer's record of its input) runs for it.
    for (const int deadly : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(deadly, SIG_DFL);
    const std::string result = work();
    ::_exit(write_all(ends[1], result.data(), result.size()) ? 0 : 1);
  }
  ::close(ends[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool timed_out = false;
  char block[64 * 1024];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd wait{ends[0], POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      // The time is up, or the pipe cannot be waited on: the child is stopped either way.
      timed_out = true;
      break;
    }
    const ssize_t got = ::read(ends[0], block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(block, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  if (timed_out) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    bytes.clear();
    return Isolated::TimedOut;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    bytes.clear();
    return Isolated::Crashed;
  }
  return Isolated::Done;
}
