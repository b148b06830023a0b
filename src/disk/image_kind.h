#pragma once
// What a host path given for a drive is: a directory, a FAT disk image (raw, or an ImageDisk
// file), a container the program cannot read, or no image at all.

#include <memory>
#include <string>

#include "disk/fat/fat_layout.h"
#include "disk/image_source.h"
#include "platform/host_files.h"

// The kinds of thing a drive's path can be.
enum class ImageKind {
  Directory,         // a host Directory
  FatImage,          // a raw image (file or device) holding a FAT volume
  ImdImage,          // an ImageDisk file holding a FAT volume
  RefusedContainer,  // a compressed file or another image format: a raw image is needed
  NotAnImage,        // readable, but no FAT volume in it (or a damaged ImageDisk file)
  Unreadable,        // missing, or it cannot be opened or read (an empty floppy drive)
};

// The answer for one path: its kind, the layout of its FAT volume, and for the last three kinds
// a message that names the path and says what it is.
struct ImageIdentity {
  ImageKind kind = ImageKind::Unreadable;
  FatLayout layout;
  std::string message;
};

/// Says what the host path is, reading it through the file seam.
ImageIdentity identify_image(HostFiles& files, const std::string& path);

/// Opens the image at a host path for reading: the bytes to read (the file itself, or an
/// ImageDisk file's sectors) and the layout of its FAT volume. The identity's kind is fat_image
/// or imd_image when source was filled.
ImageIdentity open_image(HostFiles& files, const std::string& path,
                         std::unique_ptr<ImageSource>& source);
