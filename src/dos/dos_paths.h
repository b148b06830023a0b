#pragma once
// DOS paths resolved over the drives: a drive letter or the current drive, then components,
// each looked up as DOS would, on a host directory or on the volume of a disk image.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "disk/fat/fat_writer.h"
#include "disk/volume.h"
#include "dos/drive_stacks.h"
#include "dos/held_directories.h"
#include "platform/host_files.h"

/// Whether two names are the same without regard to ASCII case, as DOS compares them.
bool same_without_case(const std::string& a, const std::string& b);

// Where an existing DOS path leads: a host path on a directory drive, or a path on the volume of
// an image drive with its names as the volume stores them.
struct DosLocation {
  std::string host_path;
  Volume* volume = nullptr;
  VolumePath volume_path;
  // In a held library directory or a drive's root: its handle and the file's host name there,
  // through which the file is reached (host_path is then only its spelling). None elsewhere.
  DirectoryHandle directory_handle;
  std::string name;
};

// Where a file that is to be written goes. On a directory drive: its host path and host
// directory, that directory's handle when it is a held library directory (none elsewhere), and
// its host name. On a fixed-disk image: the image's writer, the directory as the volume stores
// it, and the name as it was given.
struct WriteTarget {
  FatWriter* writer = nullptr;  // null on a directory drive
  std::string host_path;
  std::string host_directory;
  DirectoryHandle directory_handle;
  VolumePath volume_directory;
  std::string name;
};

// DOS path resolution over the drive stacks and the held library directories of one run.
class DosPaths {
 public:
  /// Resolves over the stacks and the held directories, which must outlive it, through files.
  DosPaths(HostFiles& files, DriveStacks& drive_stacks, HeldDirectories& held)
      : host_files(files), stacks(drive_stacks), held_directories(held) {}

  /// Whether the drive a DOS path names holds a disk image now; asks nothing of the medium.
  bool on_image(std::string_view dos_path) const;
  /// Resolves a DOS path to the host path of an existing file or directory; false when any
  /// component is missing, the drive is unmapped, empty or an image (which has no host path),
  /// or the path leaves nothing to open.
  bool resolve_existing(std::string_view dos_path, std::string& host_path);
  /// Resolves a DOS path to an existing file or directory on a directory or an image drive;
  /// false as resolve_existing, or when the image cannot be read.
  bool locate_existing(std::string_view dos_path, DosLocation& location);
  /// Opens a file of an image drive for reading; nullptr when the path names no file there.
  std::unique_ptr<VolumeFile> open_image_file(std::string_view dos_path);
  /// Resolves a DOS path for a file that is to be written: every directory must exist. On a
  /// directory drive an existing file keeps its host name and a new one is named in capitals;
  /// on a fixed-disk image open for writing the name is kept as given, for the writer. False
  /// when the path names no file that could be written there, and on any other image drive (a
  /// diskette image is never written).
  bool resolve_for_writing(std::string_view dos_path, WriteTarget& target);

 private:
  /// The drive a DOS path names and its components after the drive, . dropped; false for a
  /// character before the colon that is no drive letter.
  bool split(std::string_view dos_path, int& drive, std::vector<std::string>& parts) const;
  /// Resolves a path to be written on a directory drive, as resolve_for_writing.
  bool resolve_on_directory(std::string_view dos_path, WriteTarget& target);
  /// Resolves a path to be written on a fixed-disk image, as resolve_for_writing.
  bool resolve_on_image(std::string_view dos_path, WriteTarget& target);
  /// Applies the components on a volume: each name must exist, and .. goes up from an existing
  /// directory, never above the root. The path as the volume stores it; false when it fails.
  static bool walk_volume(Volume& volume, const std::vector<std::string>& parts,
                          VolumePath& stored);
  /// Follows the first count components from the drive's root: each name must exist, and ..
  /// goes up from an existing directory, never above the root. False when the walk fails.
  bool walk(const std::string& root, const std::vector<std::string>& parts, std::size_t count,
            std::string& host_path);
  /// Finds a name in a host directory: exact match first, else the first case-insensitive one.
  bool find_entry(const std::string& directory, const std::string& name, std::string& found);
  /// Finds a name in a held directory by its handle, as find_entry does.
  bool find_entry_at(DirectoryHandle directory, const std::string& name, std::string& found);
  /// The handle through which names directly in a host directory of the drive are reached: a
  /// held library directory's, or the drive directory's own for its root; none for any other.
  DirectoryHandle directory_handle(int drive, const std::string& root,
                                   const std::string& directory);

  HostFiles& host_files;
  DriveStacks& stacks;
  HeldDirectories& held_directories;
};
