#include "disk/image_kind.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "disk/archive_reader.h"
#include "disk/diskette_archive.h"
#include "disk/dsk_image.h"
#include "disk/imd_image.h"
#include "disk/served_image.h"

namespace {

constexpr std::size_t SniffBytes = 512;

// A kind of file that is recognised by its first bytes and refused.
struct Container {
  const char* what;
  std::size_t at;
  const char* magic;
  std::size_t magic_bytes;
};

// Image formats whose first bytes say what they are, which the program does not read.
constexpr Container Containers[] = {
    {"an HFE floppy image", 0, "HXCPICFE", 8},
    {"an HFE floppy image", 0, "HXCHFEV3", 8},
    {"an 86Box floppy image (86F)", 0, "86BF", 4},
    {"a CPC disk image", 0, "MV - CPC", 8},
    {"a CPC disk image", 0, "EXTENDED CPC DSK", 16},
    // What QEMU reads of these is reached through qemu-nbd (served_image.h); these are the rest.
    {"a differencing VHD", 0, "conectix", 8},
    {"a QCOW version 1 image", 0, "QFI\xFB", 4},
};

// What a container is, from its first bytes and its length; nullptr when it is none of them.
const char* container_kind(const unsigned char* head, std::size_t got, std::int64_t length) {
  for (const Container& container : Containers)
    if (got >= container.at + container.magic_bytes &&
        std::memcmp(head + container.at, container.magic, container.magic_bytes) == 0)
      return container.what;
  // DiskCopy 4.2: a name of up to 63 characters, the data and tag sizes, and the format word.
  if (got >= 84 && head[0] <= 63 && head[82] == 0x01 && head[83] == 0x00 &&
      std::int64_t{84} + big_endian_long(head + 64) + big_endian_long(head + 68) == length)
    return "a DiskCopy 4.2 image";
  // D88: the disk's length at byte 28 and a known media type at byte 27.
  if (got >= 32 && little_endian_long(head + 28) == length &&
      (head[27] == 0x00 || head[27] == 0x10 || head[27] == 0x20 || head[27] == 0x30 ||
       head[27] == 0x40) &&
      head[26] <= 0x10 && length > 0x2B0)
    return "a D88 disk image";
  // An Amiga diskette begins with "DOS" and a flag byte, at one of the two Amiga sizes.
  if (got >= 4 && std::memcmp(head, "DOS", 3) == 0 && head[3] < 8 &&
      (length == 901120 || length == 1802240))
    return "an Amiga disk image (ADF)";
  return nullptr;
}

ImageIdentity refusal(ImageKind kind, const std::string& path, const std::string& message) {
  ImageIdentity identity;
  identity.kind = kind;
  identity.message = path + ": " + message;
  return identity;
}

// What a file of sectors is, for messages: an ImageDisk file, or a format libdsk reads.
std::string sector_file_name(const char* driver) {
  return driver != nullptr ? std::string("a ") + dsk_format_name(driver) : "an ImageDisk file";
}

// The identity of an image whose FAT volume is to be found in source.
ImageIdentity found_volume(ImageKind kind, const std::string& path,
                           std::unique_ptr<ImageSource> image,
                           std::unique_ptr<ImageSource>& source) {
  ImageIdentity identity;
  switch (find_fat_volume(*image, identity.layout)) {
    case FatSearch::Found:
      identity.kind = kind;
      source = std::move(image);
      return identity;
    case FatSearch::Unreadable:
      return refusal(ImageKind::Unreadable, path, "cannot be read");
    case FatSearch::NotFat:
      break;
  }
  return refusal(ImageKind::NotAnImage, path, "not a FAT disk image");
}

// The diskette of a compressed image, or what an archive of diskettes holds, checked.
ImageIdentity open_packed(HostFiles& files, const std::string& path,
                          std::unique_ptr<ImageSource>& source) {
  DisketteArchive archive;
  std::string message;
  switch (open_diskette_archive(files, path, archive, message)) {
    case ArchiveRefusal::None:
      break;
    case ArchiveRefusal::Unreadable:
      return {ImageKind::Unreadable, {}, message, {}};
    case ArchiveRefusal::NotDiskette:
    case ArchiveRefusal::TooLarge:
      return {ImageKind::NotAnImage, {}, message, {}};
  }
  ImageIdentity identity;
  if (archive.holding != ArchiveHolding::CompressedImage) {
    identity.kind = ImageKind::DisketteArchive;
    return identity;
  }
  // The one image is in memory already: its volume is looked for there.
  ArchivedDiskette& diskette = archive.diskettes.front();
  identity.kind = ImageKind::CompressedImage;
  identity.layout = diskette.layout;
  source = std::make_unique<CachedImage>(std::move(diskette.image));
  return identity;
}

// The FAT volume of a disk reached over NBD, read through a small cache.
ImageIdentity open_served(HostFiles& files, const std::string& path,
                          std::unique_ptr<ImageSource>& source) {
  std::shared_ptr<ServedImage> disk;
  std::string message;
  switch (serve_disk(files, path, false, disk, message)) {
    case ServeResult::Served:
      break;
    case ServeResult::ToolMissing:
      return {ImageKind::ToolMissing, {}, message, {}};
    case ServeResult::NotServed:
      return refusal(ImageKind::Unreadable, path, "cannot be read");
    case ServeResult::Locked:
    case ServeResult::Failed:
      return {ImageKind::Unreadable, {}, message, {}};
  }
  ImageIdentity identity =
      found_volume(ImageKind::FatImage, path, std::make_unique<CachedImage>(disk), source);
  if (identity.kind == ImageKind::FatImage && is_nbd_uri(path)) identity.served = "nbd";
  return identity;
}

}  // namespace

bool is_fat_volume_kind(ImageKind kind) {
  return kind == ImageKind::FatImage || kind == ImageKind::ImdImage ||
         kind == ImageKind::TeleDiskImage || kind == ImageKind::CopyQmImage ||
         kind == ImageKind::CompressedImage;
}

ImageIdentity open_image_in_memory(std::vector<unsigned char> bytes, const std::string& path,
                                   std::unique_ptr<ImageSource>& source) {
  const std::size_t got = std::min(bytes.size(), SniffBytes);
  std::unique_ptr<ImageSource> image;
  ImageKind kind = ImageKind::FatImage;
  const char* driver = dsk_driver_for(bytes.data(), got);
  if (is_imd_file(bytes.data(), got) || driver != nullptr) {
    ImdSectors sectors;
    std::string problem;
    if (bytes.size() > 2 * LargestImdImage)
      return refusal(ImageKind::NotAnImage, path,
                     sector_file_name(driver) + " larger than any diskette");
    const bool decoded = driver != nullptr ? decode_with_libdsk(bytes, driver, sectors, problem)
                                           : decode_imd(bytes, sectors, problem);
    if (!decoded)
      return refusal(ImageKind::NotAnImage, path,
                     std::string("a damaged ") +
                         (driver != nullptr ? dsk_format_name(driver) : "ImageDisk file") + ": " +
                         problem);
    kind = driver == nullptr               ? ImageKind::ImdImage
           : std::string(driver) == "tele" ? ImageKind::TeleDiskImage
                                           : ImageKind::CopyQmImage;
    image = std::make_unique<MemoryImage>(std::move(sectors.bytes), sectors.sector_bytes,
                                          std::move(sectors.readable));
  } else if (container_kind(bytes.data(), got, static_cast<std::int64_t>(bytes.size())) !=
                 nullptr ||
             emulator_format(bytes.data(), got) != nullptr || is_packed_file(bytes.data(), got)) {
    return refusal(ImageKind::NotAnImage, path, "not a FAT disk image");
  } else {
    image = std::make_unique<MemoryImage>(std::move(bytes), 0, std::vector<bool>{});
  }
  return found_volume(kind, path, std::move(image), source);
}

ImageIdentity open_image(HostFiles& files, const std::string& path,
                         std::unique_ptr<ImageSource>& source) {
  if (is_nbd_uri(path)) return open_served(files, path, source);
  FileStatus status;
  if (files.status(path, status) != 0)
    return refusal(ImageKind::Unreadable, path, "no such file or directory");
  if (status.is_directory) return {ImageKind::Directory, {}, {}, {}};

  auto host = std::make_unique<HostImage>(files);
  if (host->open(path) != 0) return refusal(ImageKind::Unreadable, path, "cannot be read");
  unsigned char head[SniffBytes] = {};
  const std::size_t got =
      static_cast<std::size_t>(std::min<std::int64_t>(host->size(), SniffBytes));
  if (host->read_at(0, head, got) != 0)
    return refusal(ImageKind::Unreadable, path, "cannot be read");

  if (is_imd_file(head, got) || dsk_driver_for(head, got) != nullptr) {
    // The file's length bounds the sectors it can hold; refuse one far past a diskette.
    if (host->size() > static_cast<std::int64_t>(2 * LargestImdImage))
      return refusal(ImageKind::NotAnImage, path,
                     sector_file_name(dsk_driver_for(head, got)) + " larger than any diskette");
    std::vector<unsigned char> file(static_cast<std::size_t>(host->size()));
    if (host->read_at(0, file.data(), file.size()) != 0)
      return refusal(ImageKind::Unreadable, path, "cannot be read");
    return open_image_in_memory(std::move(file), path, source);
  }
  if (is_packed_file(head, got)) {
    host.reset();
    return open_packed(files, path, source);
  }
  if (const EmulatorFormat* format = emulator_format(head, got)) {
    // qemu-nbd opens the file itself; this handle would only be one more holder of it.
    host.reset();
    ImageIdentity identity = open_served(files, path, source);
    if (identity.kind == ImageKind::FatImage) identity.served = format->qemu_name;
    return identity;
  }
  if (const char* what = container_kind(head, got, host->size()))
    return refusal(
        ImageKind::RefusedContainer, path,
        std::string(what) + ", not a raw disk image: convert it to a raw image (.img) first");
  return found_volume(ImageKind::FatImage, path, std::make_unique<CachedImage>(std::move(host)),
                      source);
}

ImageIdentity identify_image(HostFiles& files, const std::string& path) {
  std::unique_ptr<ImageSource> source;
  return open_image(files, path, source);
}
