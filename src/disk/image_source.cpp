#include "disk/image_source.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

namespace {

// Beyond this a device is not believed: no image the program reads is this large.
constexpr std::int64_t LargestImage = std::int64_t{1} << 42;

}  // namespace

HostImage::~HostImage() {
  if (handle.is_open()) host_files.close(handle);
}

int HostImage::byte_exists(std::int64_t offset) {
  // A block device refuses a seek beyond its end; a file lets it and then reads nothing.
  if (host_files.seek(handle, offset) != offset) return 0;
  unsigned char byte;
  const long count = host_files.read(handle, &byte, 1);
  return count < 0 ? -1 : count > 0 ? 1 : 0;
}

int HostImage::open(const std::string& path) {
  if (handle.is_open()) host_files.close(handle);
  length = 0;
  handle = host_files.open(path, O_RDONLY, 0);
  if (!handle.is_open()) return -1;
  // The length is the first offset that holds no byte: double until one is found, then halve
  // the gap between the last offset that holds one and the first that does not.
  std::int64_t present = 0;  // every offset below it holds a byte
  std::int64_t absent = CachedImage::BlockBytes;
  for (;;) {
    const int exists = byte_exists(absent - 1);
    if (exists < 0) return -1;
    if (exists == 0) break;
    present = absent;
    if (absent >= LargestImage) return -1;
    absent *= 2;
  }
  absent -= 1;  // no byte at this offset
  while (present < absent) {
    const std::int64_t middle = present + (absent - present) / 2;
    const int exists = byte_exists(middle);
    if (exists < 0) return -1;
    if (exists > 0)
      present = middle + 1;
    else
      absent = middle;
  }
  length = present;
  return 0;
}

int HostImage::read_at(std::int64_t offset, void* buffer, std::size_t size) {
  if (!handle.is_open() || offset < 0 || offset > length ||
      static_cast<std::int64_t>(size) > length - offset)
    return -1;
  if (host_files.seek(handle, offset) != offset) return -1;
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const long count = host_files.read(handle, out, size);
    // Fewer bytes than the length found at the start: the medium has changed under us.
    if (count <= 0) return -1;
    out += count;
    size -= static_cast<std::size_t>(count);
  }
  return 0;
}

CachedImage::CachedImage(std::shared_ptr<ImageSource> image)
    : below(std::move(image)), cache(CachedBlocks) {}

void CachedImage::forget() {
  cache.assign(CachedBlocks, Block{});
  below->forget();
}

const CachedImage::Block* CachedImage::block(std::int64_t number) {
  Block& slot = cache[static_cast<std::size_t>(number) % CachedBlocks];
  if (slot.number == number) return &slot;
  slot.number = -1;
  slot.bytes.resize(BlockBytes);
  const std::int64_t start = number * static_cast<std::int64_t>(BlockBytes);
  const std::int64_t left = below->size() - start;
  if (left <= 0) return nullptr;
  const std::size_t wanted =
      left < static_cast<std::int64_t>(BlockBytes) ? static_cast<std::size_t>(left) : BlockBytes;
  if (below->read_at(start, slot.bytes.data(), wanted) != 0) return nullptr;
  slot.valid = wanted;
  slot.number = number;
  return &slot;
}

int CachedImage::read_at(std::int64_t offset, void* buffer, std::size_t size) {
  if (offset < 0 || offset > below->size() ||
      static_cast<std::int64_t>(size) > below->size() - offset)
    return -1;
  // A read of many blocks (a run of a file's clusters) goes below at once, past the cache.
  if (size >= 2 * BlockBytes) return below->read_at(offset, buffer, size);
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const std::int64_t number = offset / static_cast<std::int64_t>(BlockBytes);
    const std::size_t within =
        static_cast<std::size_t>(offset % static_cast<std::int64_t>(BlockBytes));
    const Block* cached = block(number);
    if (cached == nullptr || cached->valid <= within) return -1;
    const std::size_t take = std::min(size, cached->valid - within);
    std::memcpy(out, cached->bytes.data() + within, take);
    out += take;
    offset += static_cast<std::int64_t>(take);
    size -= take;
  }
  return 0;
}

int MemoryImage::read_at(std::int64_t offset, void* buffer, std::size_t size) {
  if (offset < 0 || offset > static_cast<std::int64_t>(data.size()) ||
      size > data.size() - static_cast<std::size_t>(offset))
    return -1;
  const std::size_t start = static_cast<std::size_t>(offset);
  if (size > 0 && sector > 0)
    for (std::size_t s = start / sector; s <= (start + size - 1) / sector; ++s)
      if (s >= sector_readable.size() || !sector_readable[s]) return -1;
  if (size > 0) std::memcpy(buffer, data.data() + start, size);
  return 0;
}
