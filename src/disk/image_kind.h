#pragma once
// What a host path given for a drive is: a directory, a FAT disk image (raw, an ImageDisk,
// TeleDisk or CopyQM file, a compressed image, an image of an emulator's format or a disk on an
// NBD server), an archive of diskettes, a container the program cannot read, or no image at all.

#include <memory>
#include <string>
#include <vector>

#include "disk/fat/fat_layout.h"
#include "disk/image_source.h"
#include "platform/host_files.h"

// The kinds of thing a drive's path can be.
enum class ImageKind {
  Directory,         // a host Directory
  FatImage,          // a raw image (file or device), an emulator's image or a disk on an NBD
                     // server, holding a FAT volume
  ImdImage,          // an ImageDisk file holding a FAT volume
  TeleDiskImage,     // a TeleDisk file holding a FAT volume, read through libdsk
  CopyQmImage,       // a CopyQM file holding a FAT volume, read through libdsk
  CompressedImage,   // a compressed file (gzip, xz, bzip2, zstd) of one diskette image
  DisketteArchive,   // an archive of diskette images, or of one diskette's files
  RefusedContainer,  // another image format: a raw image is needed
  NotAnImage,        // readable, but no FAT volume in it (or a damaged ImageDisk file)
  Unreadable,        // missing, or it cannot be opened or read (an empty floppy drive)
  ToolMissing,       // an image of an emulator's format, and no qemu-nbd to read it with
};

// The answer for one path: its kind, the layout of its FAT volume, and for the kinds refused
// a message that names the path and says what it is.
struct ImageIdentity {
  ImageKind kind = ImageKind::Unreadable;
  FatLayout layout;
  std::string message;
  /// The emulator's format that qemu-nbd serves it in ("qcow2" ...), or "nbd" for a disk on an
  /// NBD server; empty for every other kind of image.
  std::string served;
};

/// Whether the kind is a disk image read as one FAT volume (an archive of diskettes is not: it
/// is a stack of them).
bool is_fat_volume_kind(ImageKind kind);

/// Says what the host path is, reading it through the file seam.
ImageIdentity identify_image(HostFiles& files, const std::string& path);

/// Opens the image at a host path (or an NBD URI) for reading: the bytes to read (the file
/// itself, the sectors of an ImageDisk, TeleDisk or CopyQM file or of a compressed image, in
/// memory, or the disk that a read-only qemu-nbd or an NBD server serves) and the layout of its
/// FAT volume. Source is filled when is_fat_volume_kind(kind); an archive of diskettes is read
/// and checked, but gives no source. The message of ToolMissing is whole: "disk.qcow2 is a qcow2
/// image: install qemu-utils to use it".
ImageIdentity open_image(HostFiles& files, const std::string& path,
                         std::unique_ptr<ImageSource>& source);

/// The same for the bytes of an image held in memory (a member of an archive), named by path in
/// messages: a raw image, or an ImageDisk, TeleDisk or CopyQM file.
ImageIdentity open_image_in_memory(std::vector<unsigned char> bytes, const std::string& path,
                                   std::unique_ptr<ImageSource>& source);
