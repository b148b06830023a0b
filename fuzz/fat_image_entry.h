#pragma once
// Fuzz entry for the FAT reader: the input is a disk image on a host file. Whatever it holds,
// identifying it ends with a kind and a message that fit each other, and a walk over the volume
// it makes ends, finds what it lists and reads each file to its size or fails the read.

#include <cerrno>
#include <string>

#include "disk/fat/fat_volume.h"
#include "disk/image_kind.h"
#include "fuzz_harness.h"
#include "volume_walk.h"

namespace fuzz {

// The host's files without its served disks: an input that begins as an emulator's image would
// otherwise start a qemu-nbd on it, which fuzzes QEMU's reader instead of this one.
struct FilesWithoutServers : RealFiles {
  DiskHandle serve_image(const std::string&, const std::string&, bool) override {
    errno = ENOSYS;
    return DiskHandle();
  }
  DiskHandle connect_disk(const std::string&, bool) override {
    errno = ENOSYS;
    return DiskHandle();
  }
};

/// Identifies the file at path and walks its volume; the empty text when all is well.
inline std::string check_image_file(const std::string& path) {
  FilesWithoutServers files;
  ImageIdentity identity = identify_image(files, path);
  // An archive of diskettes is no volume, and no refusal either: it has no message.
  const bool readable = is_fat_volume_kind(identity.kind);
  const bool accepted = readable || identity.kind == ImageKind::DisketteArchive;
  if (accepted != identity.message.empty()) return "the message does not fit the kind";
  if (!readable) return {};
  FatVolume volume(files, path);
  if (volume.reread() != 0) return "an identified image cannot be read as a volume";
  if (volume.layout().cluster_count == 0) return "a volume without clusters";
  int entries = 0;
  return walk_volume(volume, {}, 0, entries);
}

/// Reads the input as a disk image; the empty text when all is well, else the problem.
inline std::string fuzz_fat_image(const std::uint8_t* data, std::size_t size) {
  install_fixture::ScratchDirectory scratch;
  const std::string path = scratch.path + "/disk.img";
  install_fixture::put_file(path, input_bytes(data, size));
  return check_image_file(path);
}

}  // namespace fuzz
