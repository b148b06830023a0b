// The largest installation (127 libraries of 512 symbols on 16 diskettes) into drive C: held in
// a 128 MB hard-disk image (an MBR disk with one FAT16 partition, made with sfdisk, mkfs.fat and
// mcopy), beside the same installation into C: as a host directory, in one run: the image must
// cost at most 2 times the directory. Both runs write every file so that a crash cannot tear it.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "install_fixture.h"

namespace fs = std::filesystem;
namespace fx = install_fixture;

namespace {

constexpr std::size_t LibraryBytes = 320 * 1024;
constexpr int Rounds = 3;
constexpr double TimeBudget = 2.0;
constexpr unsigned ImageMegabytes = 128;
constexpr unsigned PartitionStart = 2048;

bool shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

/// Makes the image holding the fixture's fixed-disk tree; true when every tool succeeded.
bool make_image(const fx::Layout& layout, const std::string& image) {
  const std::string volume = quoted(image + "@@" + std::to_string(PartitionStart * 512));
  const unsigned kilobytes = (ImageMegabytes * 2048 - PartitionStart) / 2;
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  return shell("truncate -s " + std::to_string(ImageMegabytes) + "M " + quoted(image)) &&
         shell("printf 'label: dos\\nstart=2048, type=6\\n' | sfdisk -q " + quoted(image)) &&
         shell("mkfs.fat -F 16 --offset=" + std::to_string(PartitionStart) + " " + quoted(image) +
               " " + std::to_string(kilobytes)) &&
         shell("cd " + quoted(layout.fixed_disk) + " && mcopy -s -m -i " + volume +
               " WINDOWS VS ::");
}

/// Puts the directory fixed disk back as it was before an installation.
void reset_directory(const fx::Layout& layout) {
  for (const auto& entry : fs::directory_iterator(layout.library_directory))
    if (entry.path().filename() != "INDEX.VSL") fs::remove(entry.path());
  fx::put_file(layout.library_directory + "/INDEX.VSL", layout.old_index);
  fx::put_file(layout.second_directory + "/INDEX.VSL", layout.old_index);
}

/// One whole installation with C: at the path; its time, or a negative one on failure.
double install(const fx::Layout& layout, const std::string& fixed_disk, const std::string& keys,
               const std::string& output) {
  std::vector<std::string> arguments = {bench::program_path(), "--keys", keys};
  for (const std::string& diskette : layout.diskettes)
    arguments.insert(arguments.end(), {"--drive", "A=" + diskette});
  arguments.insert(arguments.end(), {"--drive", "C=" + fixed_disk});
  const bench::ChildRun run = bench::run_child(arguments, layout.diskettes[0], output);
  if (run.status != 0 || fx::get_file(output).find("completed successfully") == std::string::npos) {
    std::fprintf(stderr, "the installation did not complete (status %d):\n%s\n", run.status,
                 fx::get_file(output).c_str());
    return -1;
  }
  return run.seconds;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "libgraft-fixed-disk-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string base = pattern;
  const fx::Plan plan = fx::largest_case(LibraryBytes);
  fx::Layout layout = fx::lay_out(plan, base + "/fixture", 1000);
  layout.source_files.clear();
  layout.old_files.clear();
  const std::string pristine = base + "/pristine.img";
  const std::string image = base + "/disk.img";
  if (!make_image(layout, pristine)) {
    std::fprintf(stderr, "the image could not be made with sfdisk, mkfs.fat and mcopy\n");
    fs::remove_all(base);
    return 1;
  }
  const std::string keys = base + "/keys";
  fx::put_file(keys, fx::installation_script(plan.diskettes.size()));

  std::vector<double> into_image, into_directory;
  for (int round = 0; round < Rounds; ++round) {
    reset_directory(layout);
    const double directory = install(layout, layout.fixed_disk, keys, base + "/output");
    fs::copy_file(pristine, image, fs::copy_options::overwrite_existing);
    shell("sync " + quoted(image));
    const double imaged = install(layout, image, keys, base + "/output");
    if (directory < 0 || imaged < 0) {
      fs::remove_all(base);
      return 1;
    }
    into_directory.push_back(directory);
    into_image.push_back(imaged);
  }
  fs::remove_all(base);

  const double image_time = bench::median(into_image);
  const double directory_time = bench::median(into_directory);
  std::printf(
      "installation of 127 libraries of 512 symbols (%zu KiB each) from 16 diskettes, "
      "median of %d rounds\n",
      LibraryBytes / 1024, Rounds);
  std::printf("into a %u MB FAT16 hard-disk image:  %.3f s\n", ImageMegabytes, image_time);
  std::printf("into a host directory:              %.3f s\n", directory_time);
  bench::print_row("installation 127 x 512 symbols into a FAT16 image",
                   bench::with_unit(image_time, "%.3f", "s"),
                   bench::with_unit(directory_time, "%.3f", "s"), image_time / directory_time,
                   "<= 2 x directory", image_time <= TimeBudget * directory_time);
  return 0;
}
