#include "dos/drive_stacks.h"

#include <filesystem>
#include <utility>

#include "disk/archive_volume.h"
#include "disk/diskette_archive.h"
#include "disk/fat/fat_volume.h"
#include "disk/served_image.h"

namespace {

// A host directory in one spelling: absolute, no . or .. components, no closing slash.
std::string normal_directory(const std::string& directory, const std::string& working_directory) {
  std::filesystem::path path(directory);
  if (path.is_relative()) path = std::filesystem::path(working_directory) / path;
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// A host directory as the host finds it, symbolic links followed, so that a directory named
// through a link is recognised as the directory the host gives as the working directory. False
// when the host could not look.
bool host_directory(HostFiles& files, const std::string& directory, std::string& found) {
  std::string canonical;
  if (files.canonical_path(directory, canonical) != 0) return false;
  found = normal_directory(canonical, "/");
  return true;
}

// The components of inner below outer, or false when outer does not contain inner.
bool components_below(const std::string& outer, const std::string& inner,
                      std::vector<std::string>& components) {
  components.clear();
  if (inner == outer) return true;
  const std::string prefix = outer == "/" ? outer : outer + "/";
  if (inner.compare(0, prefix.size(), prefix) != 0) return false;
  std::string rest = inner.substr(prefix.size());
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t end = rest.find('/', start);
    const std::size_t stop = end == std::string::npos ? rest.size() : end;
    if (stop > start) components.push_back(rest.substr(start, stop - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

}  // namespace

DriveStacks::DriveStacks(HostFiles& files, DriveMap map, const std::string& working_directory)
    : host_files(files) {
  const std::string working = normal_directory(working_directory, "/");
  if (map.directories[0].empty()) map.directories[0].push_back(working);
  for (std::size_t drive = 0; drive < map.directories.size(); ++drive)
    for (const std::string& given : map.directories[drive])
      // A disk on an NBD server is named by its URI, which is no host path.
      drives[drive].push_back({is_nbd_uri(given) ? given : normal_directory(given, working),
                               {},
                               nullptr,
                               true,
                               nullptr});

  // The current drive is the one whose directory holds the working directory most closely. A
  // directory that the host cannot look up holds nothing, as a directory that is not there: when
  // it is the working directory itself, no drive is current.
  std::string working_found;
  const bool working_known = host_directory(host_files, working, working_found);
  std::size_t best_length = 0;
  bool found = false;
  for (int drive = 0; working_known && drive < DriveCount; ++drive) {
    // An image is never a directory that holds the working directory: it needs no test here.
    for (const DriveMedium& medium : drives[static_cast<std::size_t>(drive)]) {
      std::string directory_found;
      if (!host_directory(host_files, medium.path, directory_found)) continue;
      std::vector<std::string> below;
      if (!components_below(directory_found, working_found, below)) continue;
      if (found && directory_found.size() <= best_length) continue;
      found = true;
      best_length = directory_found.size();
      current = drive;
      current_components = std::move(below);
    }
  }
  // What the host finds is no directory is a disk image; what it cannot look at is taken for a
  // directory, as before: one that is gone.
  for (std::size_t drive = 0; drive < drives.size(); ++drive) {
    std::vector<DriveMedium> media;
    for (DriveMedium& medium : drives[drive]) {
      FileStatus status;
      if (is_nbd_uri(medium.path) ||
          (host_files.status(medium.path, status) == 0 && !status.is_directory)) {
        if (drive <= 1 && !is_nbd_uri(medium.path) && add_archived_diskettes(medium, media))
          continue;
        // C: to Z: hold fixed disks, which stay in their drive all run long.
        medium.volume = std::make_unique<FatVolume>(host_files, medium.path, drive > 1);
      }
      media.push_back(std::move(medium));
    }
    drives[drive] = std::move(media);
  }
  if (!found) {
    // A user who names the diskettes as images may start anywhere: the diskette drive is then
    // current, at the root of its diskette.
    bool images_in_a = false;
    for (const DriveMedium& medium : drives[0])
      if (medium.volume) images_in_a = true;
    current = images_in_a ? 0 : 2;
    current_components.clear();
  }
}

bool DriveStacks::add_archived_diskettes(const DriveMedium& given,
                                         std::vector<DriveMedium>& media) {
  if (!is_packed_path(host_files, given.path)) return false;
  DisketteArchive archive;
  std::string message;
  // One compressed image is read afresh at each insert, as an image is; an archive that the
  // checks of the command line let pass but that cannot be read now is a drive not ready.
  if (open_diskette_archive(host_files, given.path, archive, message) != ArchiveRefusal::None ||
      archive.holding == ArchiveHolding::CompressedImage)
    return false;
  for (ArchivedDiskette& diskette : archive.diskettes) {
    DriveMedium medium{given.path, diskette.name, nullptr, true, nullptr};
    if (diskette.image)
      medium.volume = std::make_unique<FatVolume>(std::move(diskette.image));
    else
      medium.volume = std::make_unique<ArchiveVolume>(std::move(diskette.files));
    media.push_back(std::move(medium));
  }
  return true;
}

void DriveStacks::close_roots() {
  for (auto& stack : drives)
    for (DriveMedium& medium : stack) close_root(medium);
}

void DriveStacks::close_root(DriveMedium& medium) {
  if (medium.handle.is_open()) host_files.close_directory(medium.handle);
  medium.handle = DirectoryHandle();
}

DirectoryHandle DriveStacks::root_handle(int drive) {
  DriveMedium* medium = inserted_medium(drive);
  if (medium == nullptr || medium->volume) return DirectoryHandle();
  if (!medium->handle.is_open()) medium->handle = host_files.open_directory(medium->path);
  return medium->handle;
}

void DriveStacks::insert_next_diskette(int drive) {
  if (drive < 0 || drive >= DriveCount) return;
  const auto index = static_cast<std::size_t>(drive);
  auto& stack = drives[index];
  // The diskette taken out is looked up afresh when it is next used (a drive given once), or
  // never again.
  for (DriveMedium& medium : stack) close_root(medium);
  if (stack.size() < 2) {
    // A drive given once keeps its directory or image; an image is read afresh, as the user may
    // have changed the diskette in a real drive.
    if (!stack.empty()) stack.front().unread = true;
    return;
  }
  if (inserted[index] < stack.size()) ++inserted[index];
  if (inserted[index] < stack.size()) stack[inserted[index]].unread = true;
  // The new diskette starts at its root, as a freshly inserted one does.
  if (drive == current) current_components.clear();
}

std::string DriveStacks::inserted_path(int drive) const {
  const DriveMedium* medium = inserted_medium(drive);
  return medium != nullptr ? medium->path : std::string();
}

std::vector<std::string> DriveStacks::diskettes_left(int drive) const {
  if (drive < 0 || drive >= DriveCount) return {};
  const auto index = static_cast<std::size_t>(drive);
  const auto& stack = drives[index];
  std::vector<std::string> left;
  if (stack.size() < 2) return left;
  for (std::size_t at = inserted[index]; at < stack.size(); ++at) left.push_back(stack[at].path);
  return left;
}

const DriveMedium* DriveStacks::inserted_medium(int drive) const {
  if (drive < 0 || drive >= DriveCount) return nullptr;
  const auto index = static_cast<std::size_t>(drive);
  const auto& stack = drives[index];
  return inserted[index] < stack.size() ? &stack[inserted[index]] : nullptr;
}

DriveMedium* DriveStacks::inserted_medium(int drive) {
  return const_cast<DriveMedium*>(std::as_const(*this).inserted_medium(drive));
}

std::string DriveStacks::drive_directory(int drive) const {
  const DriveMedium* medium = inserted_medium(drive);
  return medium == nullptr || medium->volume ? std::string() : medium->path;
}

Volume* DriveStacks::drive_volume(int drive) {
  DriveMedium* medium = inserted_medium(drive);
  if (medium == nullptr || !medium->volume) return nullptr;
  if (medium->unread) {
    // Read once per insert: a diskette that cannot be read fails every use until the next
    // insert prompt, as a drive that is not ready does.
    medium->unread = false;
    medium->volume->reread();
  }
  return medium->volume.get();
}

bool DriveStacks::holds_image(int drive) const {
  const DriveMedium* medium = inserted_medium(drive);
  return medium != nullptr && medium->volume;
}

FatWriter* DriveStacks::drive_writer(int drive) {
  DriveMedium* medium = inserted_medium(drive);
  return medium == nullptr ? nullptr : medium->writer.get();
}

bool DriveStacks::open_fixed_disks(std::string& message) {
  for (int drive = 2; drive < DriveCount; ++drive) {
    DriveMedium* medium = inserted_medium(drive);
    if (medium == nullptr || !medium->volume || medium->writer) continue;
    FatWriterSettings settings;
    FileStatus status;
    const bool on_server = is_nbd_uri(medium->path);
    const bool known = !on_server && host_files.status(medium->path, status) == 0;
    if (on_server || (known && status.is_block_device))
      settings.record_directory = record_directory;
    if (on_server) {
      // Nothing beside a disk on a server can hold the record: it goes into the state directory,
      // named by the URI.
      if (record_directory.empty()) {
        message = "libgraft: " + medium->path +
                  ": no directory to keep the record of its writes in (XDG_STATE_HOME and HOME "
                  "are not set)";
        return false;
      }
      settings.record_name = uri_file_name(medium->path);
    }
    // What the drive read so far lets go of the image first: a server that read it for the
    // drive would be another holder of the image.
    medium->volume = std::make_unique<FatVolume>(host_files, medium->path, true);
    // An image of an emulator's format, or a disk on a server, is written over NBD: the server
    // holds the image for this run, and takes the lock.
    std::shared_ptr<ServedImage> served;
    if (on_server || (known && status.is_regular)) {
      std::string refused;
      const ServeResult serving = serve_disk(host_files, medium->path, true, served, refused);
      if (serving != ServeResult::Served && serving != ServeResult::NotServed) {
        message = "libgraft: " + refused;
        return false;
      }
      if (served && served->server_process() != 0)
        settings.left_out.push_back(served->server_process());
    }
    auto writer = std::make_unique<FatWriter>(host_files, medium->path, std::move(settings));
    const FatWriterOpen opened = served ? writer->open(served) : writer->open();
    for (std::string& note : writer->take_notes()) notes.push_back(std::move(note));
    if (opened != FatWriterOpen::Opened) {
      message = "libgraft: " + writer->message();
      return false;
    }
    // The drive's files are read through the writer's own handle: the run opens the image once.
    medium->volume = std::make_unique<FatVolume>(writer->reading_source());
    medium->writer = std::move(writer);
    // The open may have set right what an earlier run left: read the volume afresh.
    medium->unread = true;
  }
  return true;
}

void DriveStacks::key_awaited() {
  // Another program may change a fixed disk while the program waits: its writer and its reading
  // side both read it again before they next use it (what is unchanged costs a compare).
  for (auto& stack : drives)
    for (DriveMedium& medium : stack)
      if (medium.writer) {
        medium.writer->key_awaited();
        medium.unread = true;
      }
}

std::vector<std::string> DriveStacks::take_notes() {
  std::vector<std::string> taken;
  taken.swap(notes);
  for (auto& stack : drives)
    for (DriveMedium& medium : stack)
      if (medium.writer)
        for (std::string& note : medium.writer->take_notes()) taken.push_back(std::move(note));
  return taken;
}

void DriveStacks::image_changed(const FatWriter* writer) {
  for (auto& stack : drives)
    for (DriveMedium& medium : stack)
      if (medium.writer.get() == writer) medium.unread = true;
}
