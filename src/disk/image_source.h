#pragma once
// The bytes of a disk image, read at any offset: a host file or device through the file seam
// (with a small block cache), or a sector image held in memory (a decoded ImageDisk file).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host_files.h"

// Random access to the bytes of an image.
struct ImageSource {
  virtual ~ImageSource() = default;
  /// Reads exactly size bytes at offset; 0, or -1 when any of them cannot be read (beyond the
  /// end, an unreadable sector, a failing host read).
  virtual int read_at(std::int64_t offset, void* buffer, std::size_t size) = 0;
  /// The image's length in bytes.
  virtual std::int64_t size() const = 0;
  /// Forgets what it holds of the image's bytes, so that the next reads ask the medium again
  /// (another program, or this one's writer, may have changed it).
  virtual void forget() {}
};

// A host file or block device opened read-only. Never written.
class HostImage : public ImageSource {
 public:
  explicit HostImage(HostFiles& files) : host_files(files) {}
  ~HostImage() override;
  HostImage(const HostImage&) = delete;
  HostImage& operator=(const HostImage&) = delete;

  /// Opens the path read-only and finds its length by probing with seeks and reads (a device has
  /// no length in its status); 0, or -1 when it cannot be opened or read.
  int open(const std::string& path);
  int read_at(std::int64_t offset, void* buffer, std::size_t size) override;
  std::int64_t size() const override { return length; }

 private:
  /// Whether a byte exists at offset; -1 when the host read failed.
  int byte_exists(std::int64_t offset);

  HostFiles& host_files;
  FileHandle handle;
  std::int64_t length = 0;
};

// An image read in 4 KiB blocks that are kept in a small cache, over the image below (a host
// file, or the image a writer holds open); reads of two blocks or more go straight below.
class CachedImage : public ImageSource {
 public:
  static constexpr std::size_t BlockBytes = 4096;
  static constexpr std::size_t CachedBlocks = 512;

  explicit CachedImage(std::shared_ptr<ImageSource> image);
  int read_at(std::int64_t offset, void* buffer, std::size_t size) override;
  std::int64_t size() const override { return below->size(); }
  void forget() override;

 private:
  // One cached block: which one it is and how many of its bytes the image holds.
  struct Block {
    std::int64_t number = -1;
    std::size_t valid = 0;
    std::vector<unsigned char> bytes;
  };
  /// The cached block, read from below when it is not cached; nullptr on a failing read.
  const Block* block(std::int64_t number);

  std::shared_ptr<ImageSource> below;
  std::vector<Block> cache;
};

// A sector image in memory, with the sectors that had no data marked unreadable.
class MemoryImage : public ImageSource {
 public:
  /// Takes the bytes and one flag per sector of sector_bytes (true = readable).
  MemoryImage(std::vector<unsigned char> bytes, std::size_t sector_bytes,
              std::vector<bool> readable)
      : data(std::move(bytes)), sector(sector_bytes), sector_readable(std::move(readable)) {}
  int read_at(std::int64_t offset, void* buffer, std::size_t size) override;
  std::int64_t size() const override { return static_cast<std::int64_t>(data.size()); }

 private:
  std::vector<unsigned char> data;
  std::size_t sector;
  std::vector<bool> sector_readable;
};
