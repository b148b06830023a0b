#include "dos/dos_paths.h"

#include <utility>

#include "base/bytes.h"

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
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

bool same_without_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

bool DosPaths::on_image(std::string_view dos_path) const {
  int drive = 0;
  std::vector<std::string> parts;
  if (!split(dos_path, drive, parts)) return false;
  return stacks.holds_image(drive);
}

bool DosPaths::split(std::string_view dos_path, int& drive, std::vector<std::string>& parts) const {
  drive = stacks.current_drive();
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    const char letter = ascii_upper(dos_path[0]);
    if (letter < 'A' || letter > 'Z') return false;
    drive = letter - 'A';
    dos_path.remove_prefix(2);
  }
  parts.clear();
  if (dos_path.empty() || !is_separator(dos_path.front())) {
    if (drive == stacks.current_drive()) parts = stacks.current_directory();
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

bool DosPaths::walk_volume(Volume& volume, const std::vector<std::string>& parts,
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

bool DosPaths::find_entry(const std::string& directory, const std::string& name,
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

bool DosPaths::walk(const std::string& root, const std::vector<std::string>& parts,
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
    if (held_directories.component(path.back(), parts[i], held)) {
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

bool DosPaths::find_entry_at(DirectoryHandle directory, const std::string& name,
                             std::string& found) {
  FileStatus status;
  if (host_files.status_at(directory, name, status) == 0) {
    found = name;
    return true;
  }
  std::vector<std::string> names;
  if (host_files.list_at(directory, names) != 0) return false;
  return lookup(names, name, found);
}

DirectoryHandle DosPaths::directory_handle(int drive, const std::string& root,
                                           const std::string& directory) {
  const DirectoryHandle held_handle = held_directories.handle(directory);
  if (held_handle.is_open()) return held_handle;
  return directory == root ? stacks.root_handle(drive) : DirectoryHandle();
}

bool DosPaths::resolve_existing(std::string_view dos_path, std::string& host_path) {
  DosLocation location;
  if (!locate_existing(dos_path, location) || location.volume != nullptr) return false;
  host_path = std::move(location.host_path);
  return true;
}

bool DosPaths::locate_existing(std::string_view dos_path, DosLocation& location) {
  int drive = 0;
  std::vector<std::string> parts;
  if (!split(dos_path, drive, parts)) return false;
  location = {};
  if (Volume* volume = stacks.drive_volume(drive)) {
    location.volume = volume;
    return walk_volume(*volume, parts, location.volume_path);
  }
  const std::string root = stacks.drive_directory(drive);
  if (root.empty()) return false;
  // A drive whose directory is gone is a drive without a diskette.
  FileStatus status;
  if (host_files.status(root, status) != 0 || !status.is_directory) return false;
  if (parts.empty() || parts.back() == "..")
    return walk(root, parts, parts.size(), location.host_path);
  std::string directory;
  if (!walk(root, parts, parts.size() - 1, directory)) return false;
  const DirectoryHandle held = directory_handle(drive, root, directory);
  if (!held.is_open()) return walk(root, parts, parts.size(), location.host_path);
  // A name in a held library directory or a drive's root is looked up through its handle.
  if (!find_entry_at(held, parts.back(), location.name)) return false;
  location.directory_handle = held;
  location.host_path = join_host(directory, location.name);
  return true;
}

std::unique_ptr<VolumeFile> DosPaths::open_image_file(std::string_view dos_path) {
  DosLocation location;
  if (!locate_existing(dos_path, location) || location.volume == nullptr) return nullptr;
  return location.volume->open_for_reading(location.volume_path);
}

bool DosPaths::resolve_for_writing(std::string_view dos_path, WriteTarget& target) {
  target = {};
  return on_image(dos_path) ? resolve_on_image(dos_path, target)
                            : resolve_on_directory(dos_path, target);
}

bool DosPaths::resolve_on_image(std::string_view dos_path, WriteTarget& target) {
  if (dos_path.empty() || is_separator(dos_path.back())) return false;
  int drive = 0;
  std::vector<std::string> parts;
  if (!split(dos_path, drive, parts) || parts.empty()) return false;
  FatWriter* writer = stacks.drive_writer(drive);
  if (writer == nullptr) return false;
  const std::string name = parts.back();
  if (name == "..") return false;
  parts.pop_back();
  Volume* volume = stacks.drive_volume(drive);
  if (volume == nullptr) return false;
  VolumePath directory;
  if (!walk_volume(*volume, parts, directory)) return false;
  FileStatus status;
  if (volume->status(directory, status) != 0 || !status.is_directory) return false;
  target.writer = writer;
  target.volume_directory = std::move(directory);
  target.name = name;
  return true;
}

bool DosPaths::resolve_on_directory(std::string_view dos_path, WriteTarget& target) {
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
  const std::string root = stacks.drive_directory(drive);
  if (root.empty()) return false;
  FileStatus status;
  if (host_files.status(root, status) != 0 || !status.is_directory) return false;
  std::string directory;
  if (!walk(root, parts, parts.size() - 1, directory)) return false;
  // A held library directory is listed and looked in through its handle. A drive's root is
  // not: a written file keeps its directory's handle until it is in place, and a drive's root
  // handle goes at the next insert prompt.
  const DirectoryHandle held_handle = held_directories.handle(directory);
  // A directory that cannot be listed might hold the name in another case: write nothing.
  std::vector<std::string> names;
  if ((held_handle.is_open() ? host_files.list_at(held_handle, names)
                             : host_files.list(directory, names)) != 0)
    return false;
  const std::string& name = parts.back();
  std::string found;
  if (lookup(names, name, found)) {
    const int looked = held_handle.is_open()
                           ? host_files.status_at(held_handle, found, status)
                           : host_files.status(join_host(directory, found), status);
    if (looked == 0 && status.is_directory) return false;
  } else {
    found = name;
    for (char& c : found) c = ascii_upper(c);
  }
  target.host_path = join_host(directory, found);
  target.host_directory = directory;
  target.directory_handle = held_handle;
  target.name = found;
  return true;
}
