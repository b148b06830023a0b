#pragma once
// A diskette given as the files of an archive (its LIBGRAFT.DAT at the archive's root or in one
// folder), held in memory: a volume of those files, each with the modification time libarchive
// reported for its member. Read-only, as every diskette.

#include <memory>
#include <string>
#include <vector>

#include "disk/volume.h"

// One file of the diskette: where it lies below the diskette's root, its bytes and its time.
struct ArchiveFile {
  VolumePath path;  // the components, as the archive names them
  std::vector<unsigned char> bytes;
  FileTime modified;
};

// The files of one diskette, as a volume. Directories are the folders the files lie in.
class ArchiveVolume : public Volume {
 public:
  explicit ArchiveVolume(std::vector<ArchiveFile> files);

  int look_up(const VolumePath& path, VolumePath& stored) override;
  int list(const VolumePath& directory, std::vector<std::string>& names) override;
  int status(const VolumePath& path, FileStatus& result) override;
  std::unique_ptr<VolumeFile> open_for_reading(const VolumePath& path) override;
  /// The files are in memory and never change: nothing to read again.
  int reread() override { return 0; }

 private:
  /// The names directly in a directory given by its stored components, each once, in byte
  /// order; false when no file lies below it.
  bool children(const VolumePath& directory, std::vector<std::string>& names) const;
  /// The file at a path of stored components, or nullptr for a directory or nothing.
  const std::shared_ptr<const ArchiveFile>* file_at(const VolumePath& stored) const;

  std::vector<std::shared_ptr<const ArchiveFile>> files;
};
