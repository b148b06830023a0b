#pragma once
// The installation fixture with its fixed disk inside a hard-disk image instead of a host
// directory: the fixture's tree copied into the image with mcopy, and read back out of it with
// mcopy, so that what the directory tests expect can be asked of the image. Only mtools and
// fsck.fat look into the image.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fixed_disks.h"
#include "install_fixture.h"
#include "program_run.h"
#include "test_support.h"

namespace fixed_disk_fixture {

namespace fx = install_fixture;
namespace fd = fixed_disks;

// The kinds of hard-disk image an installation goes into.
inline constexpr const fd::DiskKind* InstallKinds[] = {&fd::Fat16Mbr, &fd::Fat32Mbr,
                                                       &fd::Superfloppy, &fd::Fat16Vhd};

/// Makes an image of the kind holding the fixture's fixed-disk tree (mcopy -s -m: names and
/// times as on the host), and points the layout's fixed disk at it. The host tree is removed,
/// so that nothing can be read from it by mistake. True when every tool succeeded.
inline bool move_fixed_disk_into_image(fx::Layout& layout, const std::string& image,
                                       const fd::DiskKind& kind) {
  if (!fd::make_disk(image, kind)) return false;
  fat_images::allow_any_geometry();
  const std::string tree = layout.fixed_disk;
  if (!fat_images::run("cd " + fd::shell_quoted(tree) + " && mcopy -s -m -i " +
                       fd::shell_quoted(fd::at_volume(image, kind)) + " WINDOWS VS ::"))
    return false;
  if (!fat_images::run("rm -rf " + fd::shell_quoted(tree))) return false;
  layout.fixed_disk = image;
  return true;
}

/// The bytes of an image of the kind holding the plan's fixed-disk tree, made once in a
/// temporary directory for runs that each start from a copy of it; empty when it could not be
/// made.
inline std::string base_image(const fx::Plan& plan, const fd::DiskKind& kind) {
  TempDir root;
  fx::Layout layout = fx::lay_out(plan, root.path);
  if (!move_fixed_disk_into_image(layout, root / "disk.img", kind)) return {};
  return read_file(layout.fixed_disk);
}

/// Puts a copy of a base image in the folder in place of the layout's fixed-disk tree, which is
/// removed.
inline void use_copy_of_image(fx::Layout& layout, const std::string& folder,
                              const std::string& image) {
  fat_images::run("rm -rf " + fd::shell_quoted(layout.fixed_disk));
  layout.fixed_disk = folder + "/disk.img";
  write_file(layout.fixed_disk, image);
}

/// Copies the image's fixed-disk tree out into a host directory (mcopy -s -m, so that the files
/// get the FAT's times read as local time), laid out as the fixture's host tree is; true when
/// mcopy succeeded.
inline bool copy_tree_out(const std::string& image, const fd::DiskKind& kind,
                          const std::string& directory) {
  fat_images::allow_any_geometry();
  make_directory(directory);
  return fat_images::run("mcopy -s -n -m -i " + fd::shell_quoted(fd::at_volume(image, kind)) +
                         " ::WINDOWS ::VS " + fd::shell_quoted(directory));
}

/// The layout's paths with the fixed disk at a host directory (the tree copied out).
inline fx::Layout with_fixed_disk_at(const fx::Layout& layout, const std::string& directory) {
  fx::Layout moved = layout;
  const std::string old = layout.root + "/fixed";
  auto rebase = [&](const std::string& path) {
    return path.compare(0, old.size(), old) == 0 ? directory + path.substr(old.size()) : path;
  };
  moved.fixed_disk = directory;
  moved.library_directory = rebase(layout.library_directory);
  moved.second_directory = rebase(layout.second_directory);
  moved.old_files.clear();
  for (const auto& [path, bytes] : layout.old_files) moved.old_files[rebase(path)] = bytes;
  return moved;
}

/// Sets the modification time of every file of the diskettes to the given even second, which a
/// FAT time holds exactly.
inline void set_diskette_times(const fx::Layout& layout, std::int64_t seconds) {
  for (const std::string& diskette : layout.diskettes)
    for (const std::string& name : directory_names(diskette))
      fat_images::run("touch -d @" + std::to_string(seconds) + " " +
                      fd::shell_quoted(diskette + "/" + name));
}

/// Runs a complete installation of every diskette of the layout with a key script, in the first
/// diskette's directory, its output and screens in a scratch folder of its own under the
/// layout's root; further arguments follow the drives. Killed when it runs past the bound.
inline ProgramRun install_every_diskette(const fx::Layout& layout, const RunBound& bound = {},
                                         const std::vector<std::string>& more = {},
                                         const std::string& program = LIBGRAFT_BINARY) {
  static int runs = 0;
  const std::string scratch = layout.root + "/run-" + std::to_string(++runs);
  make_directory(scratch);
  std::vector<std::string> arguments = fx::drive_arguments(layout);
  arguments.insert(arguments.end(), more.begin(), more.end());
  return run_program(scratch, layout.diskettes[0], arguments,
                     fx::installation_script(layout.diskettes.size()), program, bound);
}

/// What differs in the image from what a completed installation of every diskette leaves, read
/// out with mcopy: the new index in both library directories (its notices taken as written),
/// each library its diskette's bytes, the libraries of the second directory and WIN.INI as they
/// were. Empty when all is as it should be.
inline std::vector<std::string> installation_problems(const fx::Plan& plan,
                                                      const fx::Layout& layout,
                                                      const fd::DiskKind& kind,
                                                      const std::string& old_index) {
  std::vector<std::string> problems;
  TempDir out;
  if (!copy_tree_out(layout.fixed_disk, kind, out.path)) return {"the tree cannot be read out"};
  const fx::Layout seen = with_fixed_disk_at(layout, out.path);
  const std::string written = read_file(seen.library_directory + "/INDEX.VSL");
  if (written.size() < 150) return {"no new index in the library directory"};
  const std::vector<bool> every(plan.diskettes.size(), true);
  if (written != fx::new_index(plan, old_index, written.substr(50, 100), every))
    problems.push_back("INDEX.VSL is not the new index");
  if (read_file(seen.second_directory + "/INDEX.VSL") != written)
    problems.push_back("the second directory's INDEX.VSL is not the new index");
  for (const auto& [name, bytes] : layout.source_files)
    if (read_file(seen.library_directory + "/" + name) != bytes)
      problems.push_back(name + " is not its diskette's bytes");
  for (const auto& [path, bytes] : seen.old_files)
    if (path.find("/TYPE/DLIB") != std::string::npos && read_file(path) != bytes)
      problems.push_back(path + " changed");
  if (read_file(out.path + "/WINDOWS/WIN.INI").find("SYMBOLS=C:\\VS\\SYMBOLS") == std::string::npos)
    problems.push_back("WIN.INI changed");
  return problems;
}

}  // namespace fixed_disk_fixture
