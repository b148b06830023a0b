#include "platform/checked_output.h"

#include <cerrno>
#include <cstring>

namespace {

// errno, or EIO when the C library failed without saying why.
int current_error() {
  return errno != 0 ? errno : EIO;
}

}  // namespace

void CheckedOutput::write(std::string_view bytes) {
  if (file == nullptr || error != 0) return;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0)
    error = current_error();
}

bool CheckedOutput::close() {
  if (file == nullptr) return error == 0;
  errno = 0;
  // A write error that the stream kept to itself counts as well as a failing flush or close.
  const bool failed_before = std::ferror(file) != 0;
  const int flushed = std::fflush(file);
  if (flushed != 0 && error == 0) error = current_error();
  if (failed_before && error == 0) error = EIO;
  errno = 0;
  if (std::fclose(file) != 0 && error == 0) error = current_error();
  file = nullptr;
  return error == 0;
}

std::string CheckedOutput::failure_message() const {
  return "libgraft: cannot write " + name + ": " + std::strerror(error);
}

CheckedOutput::~CheckedOutput() {
  close();
}
