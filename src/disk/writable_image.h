#pragma once
// A disk image that is written in place: what the FAT writer reads, writes and flushes.

#include <cstdint>

#include "disk/image_source.h"
#include "platform/host_files.h"

// An image read and written at any offset, with a flush that makes every write before it last.
struct WritableImage : ImageSource {
  /// Writes exactly size bytes at offset; 0, or -1 when they could not all be written.
  virtual int write_at(std::int64_t offset, const void* buffer, std::size_t size) = 0;
  /// Waits until every write so far is on the disk; 0, or -1 when the host could not say so.
  virtual int flush() = 0;
  /// Starts making every write so far last and goes on without waiting; only the next flush
  /// promises anything, and it then has less left to do.
  virtual void flush_ahead() {}
  /// Lets go of the image: every later read, write and flush fails.
  virtual void release() = 0;
};

// An image file or device behind an open host handle (owned by the caller).
class HostWritableImage : public WritableImage {
 public:
  HostWritableImage(HostFiles& files, FileHandle handle, std::int64_t bytes)
      : host_files(files), image_handle(handle), length(bytes) {}
  int read_at(std::int64_t offset, void* buffer, std::size_t size) override;
  std::int64_t size() const override { return length; }
  int write_at(std::int64_t offset, const void* buffer, std::size_t size) override;
  int flush() override;
  void release() override { image_handle = FileHandle(); }

 private:
  HostFiles& host_files;
  FileHandle image_handle;
  std::int64_t length;
};
