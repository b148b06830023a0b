#pragma once
// Fuzz entry for DOS path resolution on a small fixture tree: whatever the path, a resolved
// host path never leaves the directory of a mapped drive, names something that is there, and a
// path for writing lies in an existing directory of a drive.

#include <filesystem>
#include <string>

#include "fuzz_harness.h"

namespace fuzz {

/// Whether a host path lies in (or is) the directory, as the host would open it: with . and ..
/// applied.
inline bool inside(const std::string& host_path, const std::string& directory) {
  auto normal = [](const std::string& path) {
    std::string text = std::filesystem::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  std::string opened = normal(host_path);
  std::string root = normal(directory);
  return opened == root || opened.compare(0, root.size() + 1, root + "/") == 0;
}

/// Resolves the input as a DOS path, for reading and for writing; the empty text when all is
/// well, else the problem.
inline std::string fuzz_dos_paths(const std::uint8_t* data, std::size_t size) {
  install_fixture::ScratchDirectory scratch;
  const std::string a = scratch.path + "/a";
  const std::string c = scratch.path + "/c";
  for (const char* file : {"/a/FILE.TXT", "/a/file.txt", "/a/SUB/Deep/X.VSL", "/a/sub/y",
                           "/c/WINDOWS/WIN.INI", "/c2/SECRET", "/outside/SECRET"})
    install_fixture::put_file(scratch.path + file, "x");
  TestProgram program(drive_map({{'A', a}, {'C', c}}), a + "/SUB");
  DosDrives& drives = *program.drives;
  // The program's paths are zero-terminated byte strings: a path never holds a NUL.
  std::string path = input_bytes(data, size);
  path = path.substr(0, path.find('\0'));

  std::string host_path;
  if (drives.paths().resolve_existing(path, host_path)) {
    if (!inside(host_path, a) && !inside(host_path, c))
      return "resolve_existing left the drives: " + host_path;
    if (!std::filesystem::exists(host_path))
      return "resolve_existing gave a path that is not there: " + host_path;
  }
  WriteTarget target;
  if (drives.paths().resolve_for_writing(path, target)) {
    const std::string& host_directory = target.host_directory;
    host_path = target.host_path;
    if (!inside(host_path, a) && !inside(host_path, c))
      return "resolve_for_writing left the drives: " + host_path;
    if (!inside(host_directory, a) && !inside(host_directory, c))
      return "resolve_for_writing gave a directory off the drives: " + host_directory;
    if (!std::filesystem::is_directory(host_directory))
      return "resolve_for_writing gave a directory that is not there: " + host_directory;
    if (std::filesystem::path(host_path).parent_path().lexically_normal() !=
        std::filesystem::path(host_directory).lexically_normal())
      return "resolve_for_writing gave a file outside its directory: " + host_path;
    std::string name = std::filesystem::path(host_path).filename().string();
    if (name.empty() || name == "." || name == "..")
      return "resolve_for_writing gave no file name: " + host_path;
  }
  return {};
}

}  // namespace fuzz
