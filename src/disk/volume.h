#pragma once
// A volume: what a DOS drive reads its files from (a host directory, a disk image, a floppy
// drive). Paths are the components below the volume's root, with . and .. already applied by
// the drive map; every component is looked up without regard to case.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk/fat/fat_stamp.h"
#include "platform/host_files.h"

// The components of a path below a volume's root, in the case the user gave them; empty = root.
using VolumePath = std::vector<std::string>;

// A file on a volume opened for reading. Reads never throw.
struct VolumeFile {
  virtual ~VolumeFile() = default;
  /// Reads up to size bytes at the position and moves past them; the count read, 0 at the end,
  /// -1 when the medium cannot be read there (the position then stays).
  virtual long read(void* buffer, std::size_t size) = 0;
  /// Positions the file at offset bytes from its start; the new offset, or -1 for a negative one.
  virtual std::int64_t seek(std::int64_t offset) = 0;
  /// The file's length in bytes.
  virtual std::int64_t size() const = 0;
  /// The file's modification time.
  virtual FileTime modified() const = 0;
  /// The date and time words of the file's FAT directory entry, as they are; false for a file
  /// that has none.
  virtual bool fat_stamp(FatStamp& /*stamp*/) const { return false; }
};

// A volume that serves the DOS file layer of one drive.
struct Volume {
  virtual ~Volume() = default;
  /// Finds each component in turn: an exact match first, else the first case-insensitive match
  /// in byte order. Gives the names as the volume stores them; 0, or -1 when one is missing, a
  /// component before the last is a file, or the medium cannot be read.
  virtual int look_up(const VolumePath& path, VolumePath& stored) = 0;
  /// The names in a directory, without . and .., in byte order; 0, or -1 when the path names no
  /// directory or the medium cannot be read.
  virtual int list(const VolumePath& directory, std::vector<std::string>& names) = 0;
  /// Whether the path is a file or a directory, and its modification time (the root's is the
  /// zero time); 0, or -1 when it is not there or the medium cannot be read.
  virtual int status(const VolumePath& path, FileStatus& result) = 0;
  /// Opens a file for reading; the open file, or nullptr when the path names no file or the
  /// medium cannot be read. The file stays readable after the volume is re-read.
  virtual std::unique_ptr<VolumeFile> open_for_reading(const VolumePath& path) = 0;
  /// Forgets everything read so far and reads the medium afresh, since another diskette may
  /// have been inserted; 0, or -1 when it cannot be read (every other call then fails, as on a
  /// drive that is not ready, until a later re-read succeeds).
  virtual int reread() = 0;
};
