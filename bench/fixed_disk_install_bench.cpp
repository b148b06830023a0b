// The largest installation (127 libraries of 512 symbols on 16 diskettes) into drive C: held in
// a 128 MB hard-disk image (an MBR disk with one FAT16 partition, made with sfdisk, mkfs.fat and
// mcopy), beside the same installation into C: as a host directory, in one run: the image must
// cost at most 1.2 times the directory. Both runs write every file so that a crash cannot tear it.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "install_fixture.h"
#include "shell_text.h"

namespace fs = std::filesystem;
namespace fx = install_fixture;

namespace {

constexpr std::size_t LibraryBytes = 320 * 1024;
constexpr int Rounds = 3;
constexpr double TimeBudget = 1.2;

using shell_text::run_quietly;
using shell_text::shell_quoted;

}  // namespace

int main() {
  bench::LargestInstallation installation;
  if (!bench::lay_out_largest_installation("libgraft-fixed-disk-bench", LibraryBytes, installation))
    return 1;
  const std::string& base = installation.base;
  const fx::Layout& layout = installation.layout;
  const std::string& keys = installation.keys;
  const std::string pristine = base + "/pristine.img";
  const std::string image = base + "/disk.img";
  if (!bench::make_fixed_disk_image(layout, pristine)) {
    std::fprintf(stderr, "the image could not be made with sfdisk, mkfs.fat and mcopy\n");
    fs::remove_all(base);
    return 1;
  }

  std::vector<double> into_image, into_directory;
  for (int round = 0; round < Rounds; ++round) {
    bench::reset_fixed_disk(layout);
    const double directory =
        bench::installation_seconds(layout, layout.fixed_disk, keys, base + "/output");
    fs::copy_file(pristine, image, fs::copy_options::overwrite_existing);
    run_quietly("sync " + shell_quoted(image));
    const double imaged = bench::installation_seconds(layout, image, keys, base + "/output");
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
  bench::print_largest_installation_heading(LibraryBytes, Rounds);
  std::printf("into a 128 MB FAT16 hard-disk image:  %.3f s\n", image_time);
  std::printf("into a host directory:              %.3f s\n", directory_time);
  bench::print_row("installation 127 x 512 symbols into a FAT16 image",
                   bench::with_unit(image_time, "%.3f", "s"),
                   bench::with_unit(directory_time, "%.3f", "s"), image_time / directory_time,
                   "<= 1.2 x directory", image_time <= TimeBudget * directory_time);
  return 0;
}
