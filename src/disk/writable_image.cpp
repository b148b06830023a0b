/*
 * Moves whole requests between memory and an open host file: each call checks the range, seeks the
 * handle, then loops over partial transfers.
 */
#include "disk/writable_image.h"

int HostWritableImage::read_at(std::int64_t offset, void* buffer, std::size_t size) {
  // Subtracting avoids overflow in offset + size: with length 1024 and offset 1000, 24 bytes pass
  // and 25 fail.
  if (!image_handle.is_open() || offset < 0 || static_cast<std::int64_t>(size) > length - offset)
    return -1;
  if (host_files.seek(image_handle, offset) != offset) return -1;
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const long count = host_files.read(image_handle, out, size);
    if (count <= 0) return -1;
    out += count;
    size -= static_cast<std::size_t>(count);
  }
  return 0;
}

int HostWritableImage::write_at(std::int64_t offset, const void* buffer, std::size_t size) {
  if (!image_handle.is_open() || offset < 0 || static_cast<std::int64_t>(size) > length - offset)
    return -1;
  if (host_files.seek(image_handle, offset) != offset) return -1;
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (size > 0) {
    const long count = host_files.write(image_handle, in, size);
    // Zero counts as failure, or the loop might never end; bytes from earlier rounds stay written.
    if (count <= 0) return -1;
    in += count;
    size -= static_cast<std::size_t>(count);
  }
  return 0;
}

int HostWritableImage::flush() {
  if (!image_handle.is_open()) return -1;
  return host_files.sync(image_handle) == 0 ? 0 : -1;
}
