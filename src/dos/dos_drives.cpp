#include "dos/dos_drives.h"

#include <filesystem>
#include <utility>

#include "base/bytes.h"
#include "disk/fat/fat_volume.h"

namespace {

// Handles of image files are numbered from here: the host never hands out a file descriptor
// this large (Linux caps the open files of a process below it).
constexpr int FirstImageHandle = 1 << 30;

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

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool same_without_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

// Exact match first, else the first name equal without regard to case (names in byte order).
bool lookup(const std::vector<std::string>& names, const std::string& name, std::string& found) {
  for (const auto& entry : names) {
    if (entry == name) {
      found = entry;
      return true;
    }
  }
  for (const auto& entry : names) {
    if (same_without_case(entry, name)) {
      found = entry;
      return true;
    }
  }
  return false;
}

}  // namespace

DosDrives::DosDrives(HostFiles& files, DriveMap map, std::string working_directory)
    : host_files(files) {
  const std::string working = normal_directory(working_directory, "/");
  if (map.directories[0].empty()) map.directories[0].push_back(working);
  for (std::size_t drive = 0; drive < map.directories.size(); ++drive)
    for (const std::string& given : map.directories[drive])
      drives[drive].push_back({normal_directory(given, working), nullptr, true, nullptr});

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
      current_directory = std::move(below);
    }
  }
  // What the host finds is no directory is a disk image; what it cannot look at is taken for a
  // directory, as before: one that is gone.
  for (std::size_t drive = 0; drive < drives.size(); ++drive)
    for (DriveMedium& medium : drives[drive]) {
      FileStatus status;
      // C: to Z: hold fixed disks, which stay in their drive all run long.
      if (host_files.status(medium.path, status) == 0 && !status.is_directory)
        medium.volume = std::make_unique<FatVolume>(host_files, medium.path, drive > 1);
    }
  if (!found) {
    // A user who names the diskettes as images may start anywhere: the diskette drive is then
    // current, at the root of its diskette.
    bool images_in_a = false;
    for (const DriveMedium& medium : drives[0])
      if (medium.volume) images_in_a = true;
    current = images_in_a ? 0 : 2;
    current_directory.clear();
  }
}

DosDrives::~DosDrives() {
  for (auto& stack : drives)
    for (DriveMedium& medium : stack) close_root(medium);
}

void DosDrives::close_root(DriveMedium& medium) {
  if (medium.handle >= 0) host_files.close(medium.handle);
  medium.handle = -1;
}

int DosDrives::root_handle(int drive) {
  DriveMedium* medium = inserted_medium(drive);
  if (medium == nullptr || medium->volume) return -1;
  if (medium->handle < 0) medium->handle = host_files.open_directory(medium->path);
  return medium->handle;
}

int DosDrives::directory_handle(int drive, const std::string& root, const std::string& directory) {
  const int held = held_directory(directory);
  if (held >= 0) return held;
  return directory == root ? root_handle(drive) : -1;
}

void DosDrives::insert_next_diskette(int drive) {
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
  if (drive == current) current_directory.clear();
}

std::string DosDrives::inserted_path(int drive) const {
  const DriveMedium* medium = inserted_medium(drive);
  return medium != nullptr ? medium->path : std::string();
}

std::vector<std::string> DosDrives::diskettes_left(int drive) const {
  if (drive < 0 || drive >= DriveCount) return {};
  const auto index = static_cast<std::size_t>(drive);
  const auto& stack = drives[index];
  std::vector<std::string> left;
  if (stack.size() < 2) return left;
  for (std::size_t at = inserted[index]; at < stack.size(); ++at) left.push_back(stack[at].path);
  return left;
}

const DriveMedium* DosDrives::inserted_medium(int drive) const {
  if (drive < 0 || drive >= DriveCount) return nullptr;
  const auto index = static_cast<std::size_t>(drive);
  const auto& stack = drives[index];
  return inserted[index] < stack.size() ? &stack[inserted[index]] : nullptr;
}

DriveMedium* DosDrives::inserted_medium(int drive) {
  return const_cast<DriveMedium*>(std::as_const(*this).inserted_medium(drive));
}

std::string DosDrives::drive_directory(int drive) const {
  const DriveMedium* medium = inserted_medium(drive);
  return medium == nullptr || medium->volume ? std::string() : medium->path;
}

Volume* DosDrives::drive_volume(int drive) {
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

bool DosDrives::on_image(std::string_view dos_path) const {
  int drive = 0;
  std::vector<std::string> parts;
  if (!split(dos_path, drive, parts)) return false;
  const DriveMedium* medium = inserted_medium(drive);
  return medium != nullptr && medium->volume;
}

bool DosDrives::split(std::string_view dos_path, int& drive,
                      std::vector<std::string>& parts) const {
  drive = current;
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    const char letter = ascii_upper(dos_path[0]);
    if (letter < 'A' || letter > 'Z') return false;
    drive = letter - 'A';
    dos_path.remove_prefix(2);
  }
  parts.clear();
  if (dos_path.empty() || !is_separator(dos_path.front())) {
    if (drive == current) parts = current_directory;
  }
  std::size_t start = 0;
  while (start <= dos_path.size()) {
    std::size_t stop = start;
    while (stop < dos_path.size() && !is_separator(dos_path[stop])) ++stop;
    const std::string component(dos_path.substr(start, stop - start));
    if (!component.empty() && component != ".") parts.push_back(component);
    if (stop >= dos_path.size()) break;
    start = stop + 1;
  }
  return true;
}

bool DosDrives::walk_volume(Volume& volume, const std::vector<std::string>& parts,
                            VolumePath& stored) {
  VolumePath path;
  for (const std::string& part : parts) {
    if (part != "..") {
      path.push_back(part);
      continue;
    }
    // As on a directory drive: .. goes back up only from a directory that is there.
    if (path.empty()) continue;
    FileStatus status;
    if (volume.status(path, status) != 0 || !status.is_directory) return false;
    path.pop_back();
  }
  return volume.look_up(path, stored) == 0;
}

bool DosDrives::find_entry(const std::string& directory, const std::string& name,
                           std::string& found) {
  // An exact match needs no listing; the host finds it at once.
  FileStatus status;
  if (host_files.status(join_host(directory, name), status) == 0) {
    found = name;
    return true;
  }
  std::vector<std::string> names;
  if (host_files.list(directory, names) != 0) return false;
  return lookup(names, name, found);
}

bool DosDrives::walk(const std::string& root, const std::vector<std::string>& parts,
                     std::size_t count, std::string& host_path) {
  std::vector<std::string> path{root};  // the host path after each component walked
  for (std::size_t i = 0; i < count; ++i) {
    if (parts[i] == "..") {
      // As on DOS, .. goes back up only from a directory that is there; at the root it stays.
      if (path.size() == 1) continue;
      FileStatus status;
      if (host_files.status(path.back(), status) != 0 || !status.is_directory) return false;
      path.pop_back();
      continue;
    }
    std::string held;
    if (held_component(path.back(), parts[i], held)) {
      path.push_back(held);
      continue;
    }
    std::string found;
    if (!find_entry(path.back(), parts[i], found)) return false;
    path.push_back(join_host(path.back(), found));
  }
  host_path = path.back();
  return true;
}

bool DosDrives::held_component(const std::string& directory, const std::string& name,
                               std::string& host_path) const {
  if (held_directories.empty()) return false;
  const std::string exact = join_host(directory, name);
  if (held_directories.count(exact) != 0) {
    host_path = exact;
    return true;
  }
  // Without regard to case, the first in byte order, as a listing is searched.
  const std::string prefix = join_host(directory, "");
  for (const auto& [path, handle] : held_directories) {
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string last = path.substr(prefix.size());
    if (last.find('/') == std::string::npos && same_without_case(last, name)) {
      host_path = path;
      return true;
    }
  }
  return false;
}

bool DosDrives::find_entry_at(int directory, const std::string& name, std::string& found) {
  FileStatus status;
  if (host_files.status_at(directory, name, status) == 0) {
    found = name;
    return true;
  }
  std::vector<std::string> names;
  if (host_files.list_at(directory, names) != 0) return false;
  return lookup(names, name, found);
}

int DosDrives::held_directory(const std::string& host_path) const {
  const auto held = held_directories.find(host_path);
  return held == held_directories.end() ? -1 : held->second;
}

DirectoryLockResult DosDrives::hold_library_directory(std::string_view dos_path) {
  std::string directory;
  if (!resolve_existing(dos_path, directory)) return DirectoryLockResult::Unavailable;
  int handle = -1;
  const DirectoryLockResult result = locks.lock(host_files, directory, &handle);
  if (result == DirectoryLockResult::Held && handle >= 0)
    held_directories.emplace(directory, handle);
  return result;
}

bool DosDrives::resolve_existing(std::string_view dos_path, std::string& host_path) {
  DosLocation location;
  if (!locate_existing(dos_path, location) || location.volume != nullptr) return false;
  host_path = std::move(location.host_path);
  return true;
}

bool DosDrives::locate_existing(std::string_view dos_path, DosLocation& location) {
  int drive = 0;
  std::vector<std::string> parts;
  if (!split(dos_path, drive, parts)) return false;
  location = {};
  if (Volume* volume = drive_volume(drive)) {
    location.volume = volume;
    return walk_volume(*volume, parts, location.volume_path);
  }
  const std::string root = drive_directory(drive);
  if (root.empty()) return false;
  // A drive whose directory is gone is a drive without a diskette.
  FileStatus status;
  if (host_files.status(root, status) != 0 || !status.is_directory) return false;
  if (parts.empty() || parts.back() == "..")
    return walk(root, parts, parts.size(), location.host_path);
  std::string directory;
  if (!walk(root, parts, parts.size() - 1, directory)) return false;
  const int held = directory_handle(drive, root, directory);
  if (held < 0) return walk(root, parts, parts.size(), location.host_path);
  // A name in a held library directory or a drive's root is looked up through its handle.
  if (!find_entry_at(held, parts.back(), location.name)) return false;
  location.directory_handle = held;
  location.host_path = join_host(directory, location.name);
  return true;
}

std::unique_ptr<VolumeFile> DosDrives::open_image_file(std::string_view dos_path) {
  DosLocation location;
  if (!locate_existing(dos_path, location) || location.volume == nullptr) return nullptr;
  return location.volume->open_for_reading(location.volume_path);
}

int DosDrives::keep_image_handle(std::unique_ptr<VolumeFile> file) {
  const int handle = FirstImageHandle + next_image_handle++;
  image_handles[handle] = std::move(file);
  return handle;
}

VolumeFile* DosDrives::image_handle(int handle) {
  const auto kept = image_handles.find(handle);
  return kept == image_handles.end() ? nullptr : kept->second.get();
}

bool DosDrives::close_image_handle(int handle) {
  return image_handles.erase(handle) != 0;
}

bool DosDrives::open_fixed_disks(std::string& message) {
  for (int drive = 2; drive < DriveCount; ++drive) {
    DriveMedium* medium = inserted_medium(drive);
    if (medium == nullptr || !medium->volume || medium->writer) continue;
    FatWriterSettings settings;
    FileStatus status;
    if (host_files.status(medium->path, status) == 0 && status.is_block_device)
      settings.record_directory = record_directory;
    auto writer = std::make_unique<FatWriter>(host_files, medium->path, std::move(settings));
    const FatWriterOpen opened = writer->open();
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

bool DosDrives::resolve_image_for_writing(std::string_view dos_path, ImageTarget& target) {
  if (dos_path.empty() || is_separator(dos_path.back())) return false;
  int drive = 0;
  std::vector<std::string> parts;
  if (!split(dos_path, drive, parts) || parts.empty()) return false;
  DriveMedium* medium = inserted_medium(drive);
  if (medium == nullptr || !medium->writer) return false;
  const std::string name = parts.back();
  if (name == "..") return false;
  parts.pop_back();
  Volume* volume = drive_volume(drive);
  if (volume == nullptr) return false;
  VolumePath directory;
  if (!walk_volume(*volume, parts, directory)) return false;
  FileStatus status;
  if (volume->status(directory, status) != 0 || !status.is_directory) return false;
  target.writer = medium->writer.get();
  target.directory = std::move(directory);
  target.name = name;
  return true;
}

void DosDrives::key_awaited() {
  for (auto& stack : drives)
    for (DriveMedium& medium : stack)
      if (medium.writer) medium.writer->key_awaited();
}

std::vector<std::string> DosDrives::take_notes() {
  std::vector<std::string> taken;
  taken.swap(notes);
  for (auto& stack : drives)
    for (DriveMedium& medium : stack)
      if (medium.writer)
        for (std::string& note : medium.writer->take_notes()) taken.push_back(std::move(note));
  return taken;
}

void DosDrives::image_changed(const FatWriter* writer) {
  for (auto& stack : drives)
    for (DriveMedium& medium : stack)
      if (medium.writer.get() == writer) medium.unread = true;
}

bool DosDrives::resolve_for_writing(std::string_view dos_path, std::string& host_path,
                                    std::string& host_directory) {
  std::vector<std::string> names;
  return resolve_for_writing(dos_path, host_path, host_directory, names);
}

bool DosDrives::resolve_for_writing(std::string_view dos_path, std::string& host_path,
                                    std::string& host_directory,
                                    std::vector<std::string>& directory_names) {
  WriteTarget target;
  if (!resolve_for_writing(dos_path, target, directory_names)) return false;
  host_path = std::move(target.host_path);
  host_directory = std::move(target.host_directory);
  return true;
}

bool DosDrives::resolve_for_writing(std::string_view dos_path, WriteTarget& target,
                                    std::vector<std::string>& directory_names) {
  // A path that ends with a separator, . or .. names a directory, never a file to write.
  if (dos_path.empty() || is_separator(dos_path.back())) return false;
  std::string_view last = dos_path;
  const std::size_t cut = last.find_last_of("\\/:");
  if (cut != std::string_view::npos) last.remove_prefix(cut + 1);
  if (last.empty() || last == "." || last == "..") return false;

  int drive = 0;
  std::vector<std::string> parts;
  if (!split(dos_path, drive, parts) || parts.empty()) return false;
  // An image drive has no root directory on the host: nothing is ever written to it.
  const std::string root = drive_directory(drive);
  if (root.empty()) return false;
  FileStatus status;
  if (host_files.status(root, status) != 0 || !status.is_directory) return false;
  std::string directory;
  if (!walk(root, parts, parts.size() - 1, directory)) return false;
  // A held library directory is listed and looked in through its handle. A drive's root is
  // not: a written file keeps its directory's handle until it is in place, and a drive's root
  // handle goes at the next insert prompt.
  const int held = held_directory(directory);
  // A directory that cannot be listed might hold the name in another case: write nothing.
  std::vector<std::string>& names = directory_names;
  if ((held >= 0 ? host_files.list_at(held, names) : host_files.list(directory, names)) != 0)
    return false;
  const std::string& name = parts.back();
  std::string found;
  if (lookup(names, name, found)) {
    const int looked = held >= 0 ? host_files.status_at(held, found, status)
                                 : host_files.status(join_host(directory, found), status);
    if (looked == 0 && status.is_directory) return false;
  } else {
    found = name;
    for (char& c : found) c = ascii_upper(c);
  }
  target.host_path = join_host(directory, found);
  target.host_directory = directory;
  target.directory_handle = held;
  target.name = found;
  return true;
}
