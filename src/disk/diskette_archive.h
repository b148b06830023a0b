#pragma once
// Diskettes as people download them: a compressed image (one diskette), or an archive that holds
// diskette images (a stack, in the natural order of their names: DISK2 before DISK10) or one
// diskette's files (its LIBGRAFT.DAT at the archive's root or in a single folder). Read through
// libarchive into memory, at most DisketteArchiveBudget bytes of diskettes an archive.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk/archive_volume.h"
#include "disk/fat/fat_layout.h"
#include "disk/image_source.h"
#include "platform/host_files.h"

// The most bytes of diskettes read from one archive.
inline constexpr std::uint64_t DisketteArchiveBudget = std::uint64_t{64} << 20;

// One diskette of an archive: an image (decoded, in memory) or a set of files.
struct ArchivedDiskette {
  std::string name;  // the member's path, or for a diskette's files the folder (or archive) name
  std::shared_ptr<ImageSource> image;  // null for a diskette given as files
  FatLayout layout;                    // the image's FAT volume
  std::vector<ArchiveFile> files;      // a diskette given as files
};

// What an archive holds.
enum class ArchiveHolding {
  CompressedImage,  // one compressed stream: one diskette image
  Images,           // a stack of diskette images
  Files,            // one diskette's files
};

// An archive read into memory.
struct DisketteArchive {
  ArchiveHolding holding = ArchiveHolding::Images;
  std::vector<ArchivedDiskette> diskettes;  // in stack order
};

// Why an archive gives no diskettes.
enum class ArchiveRefusal {
  None,
  Unreadable,   // the host cannot read the file
  NotDiskette,  // damaged, or it holds no diskette image and no diskette's files
  TooLarge,     // more than DisketteArchiveBudget bytes of diskettes
};

/// Natural order of names: runs of digits compare by their numbers, the rest without regard to
/// case, so that DISK2 comes before DISK10; true when a comes first.
bool natural_less(const std::string& a, const std::string& b);

/// Reads the archive or compressed file at path; ArchiveRefusal::None with its diskettes, or
/// the refusal with a message that names the path.
ArchiveRefusal open_diskette_archive(HostFiles& files, const std::string& path,
                                     DisketteArchive& archive, std::string& message);

/// Whether the file at path begins as a compressed file or an archive does; false for any
/// other file and for one that cannot be read.
bool is_packed_path(HostFiles& files, const std::string& path);
