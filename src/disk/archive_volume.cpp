/*
 * Serves files held in memory as a read-only directory tree. Folders are not stored: a directory
 * exists because some file's path runs through it, so lookups scan the flat file list. A caller's
 * path first goes through look_up, which turns it into the stored spelling that file_at and
 * children compare exactly. An open reader shares ownership of its file and stays usable after the
 * volume is gone.
 */
#include "disk/archive_volume.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

namespace {

// The mode a file of a diskette shows: it is never written.
constexpr unsigned ArchiveFileMode = 0444;

// A name in capitals, for comparing without regard to case.
std::string upper(std::string name) {
  for (char& c : name) c = ascii_upper(c);
  return name;
}

// Whether the file lies below the directory (the directory's components begin its path).
bool lies_below(const VolumePath& file, const VolumePath& directory) {
  // The strict size test keeps a file from lying below itself, stops the comparison from running
  // past the file's path, and makes file[directory.size()] a valid component for children.
  return file.size() > directory.size() &&
         std::equal(directory.begin(), directory.end(), file.begin());
}

// An open file of the diskette: its bytes shared with the volume.
class ArchiveFileReader : public VolumeFile {
 public:
  explicit ArchiveFileReader(std::shared_ptr<const ArchiveFile> opened) : file(std::move(opened)) {}

  long read(void* buffer, std::size_t size) override {
    const std::size_t length = file->bytes.size();
    // A seek may have gone past the end. Returning here also keeps the subtraction below from
    // wrapping around. In a 100-byte file at position 90, a read of 50 gives 10 bytes, and the
    // next gives 0.
    if (position >= length) return 0;
    const std::size_t count = std::min(size, length - position);
    std::memcpy(buffer, file->bytes.data() + position, count);
    position += count;
    return static_cast<long>(count);
  }
  std::int64_t seek(std::int64_t offset) override {
    if (offset < 0) return -1;
    position = static_cast<std::size_t>(offset);
    return offset;
  }
  std::int64_t size() const override { return static_cast<std::int64_t>(file->bytes.size()); }
  FileTime modified() const override { return file->modified; }

 private:
  std::shared_ptr<const ArchiveFile> file;
  std::size_t position = 0;
};

}  // namespace

ArchiveVolume::ArchiveVolume(std::vector<ArchiveFile> given) {
  // A file with an empty path would sit at the root itself and make file_at report the root as a
  // file, so it is left out.
  for (ArchiveFile& file : given)
    if (!file.path.empty()) files.push_back(std::make_shared<const ArchiveFile>(std::move(file)));
}

bool ArchiveVolume::children(const VolumePath& directory, std::vector<std::string>& names) const {
  names.clear();
  // The root exists even in a volume without files; other directories need a file below them.
  bool any = directory.empty();
  for (const auto& file : files)
    if (lies_below(file->path, directory)) {
      any = true;
      names.push_back(file->path[directory.size()]);
    }
  // Three files in one folder yield its name three times. Sorting brings the copies together, as
  // std::unique removes adjacent ones only, and gives look_up its byte order.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return any;
}

const std::shared_ptr<const ArchiveFile>* ArchiveVolume::file_at(const VolumePath& stored) const {
  for (const auto& file : files)
    if (file->path == stored) return &file;
  return nullptr;
}

// An exact spelling wins over one that differs in case. With "README" and "Readme" stored,
// "readme" finds "README", the first in byte order. An empty path succeeds as the root; after a
// failure, stored holds just the components matched so far.
int ArchiveVolume::look_up(const VolumePath& path, VolumePath& stored) {
  stored.clear();
  for (std::size_t at = 0; at < path.size(); ++at) {
    // A component before the last must be a directory.
    if (at > 0 && file_at(stored) != nullptr) return -1;
    std::vector<std::string> names;
    if (!children(stored, names)) return -1;
    const std::string& wanted = path[at];
    const std::string* found = nullptr;
    for (const std::string& name : names)
      if (name == wanted) found = &name;
    if (found == nullptr) {
      const std::string folded = upper(wanted);
      for (const std::string& name : names)
        if (upper(name) == folded) {
          found = &name;  // names are in byte order: the first is the one
          break;
        }
    }
    if (found == nullptr) return -1;
    stored.push_back(*found);
  }
  return 0;
}

int ArchiveVolume::list(const VolumePath& directory, std::vector<std::string>& names) {
  VolumePath stored;
  if (look_up(directory, stored) != 0 || file_at(stored) != nullptr) return -1;
  return children(stored, names) ? 0 : -1;
}

int ArchiveVolume::status(const VolumePath& path, FileStatus& result) {
  VolumePath stored;
  if (look_up(path, stored) != 0) return -1;
  result = {};
  result.mode = ArchiveFileMode;
  if (const auto* file = file_at(stored)) {
    result.is_regular = true;
    result.modified = (*file)->modified;
    result.size = static_cast<std::int64_t>((*file)->bytes.size());
  } else {
    // A directory keeps the default size and time of the cleared result.
    result.is_directory = true;
  }
  return 0;
}

std::unique_ptr<VolumeFile> ArchiveVolume::open_for_reading(const VolumePath& path) {
  VolumePath stored;
  if (look_up(path, stored) != 0) return nullptr;
  const auto* file = file_at(stored);
  if (file == nullptr) return nullptr;
  return std::make_unique<ArchiveFileReader>(*file);
}
