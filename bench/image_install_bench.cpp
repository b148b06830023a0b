// The largest installation (127 libraries of 512 symbols on 16 diskettes) from 2.88 MB diskette
// images, beside the same installation from the diskettes as directories, in one run: the
// images must cost at most 1.2 times the directories. The images are made with mkfs.fat and
// mcopy from the diskette directories.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "diskette_images.h"
#include "install_fixture.h"

namespace fs = std::filesystem;
namespace fx = install_fixture;

namespace {

constexpr std::size_t LibraryBytes = 320 * 1024;  // eight of them fill a 2.88 MB diskette
constexpr int Rounds = 3;
constexpr double TimeBudget = 1.2;

/// One whole installation with the diskettes in A:; its time, or a negative one on failure.
double install(const fx::Layout& layout, const std::vector<std::string>& diskettes,
               const std::string& start, const std::string& keys, const std::string& output) {
  bench::reset_fixed_disk(layout);
  return bench::installation_seconds(diskettes, layout.fixed_disk, start, keys, output);
}

}  // namespace

int main() {
  bench::LargestInstallation installation;
  if (!bench::lay_out_largest_installation("libgraft-image-bench", LibraryBytes, installation))
    return 1;
  const std::string& base = installation.base;
  const fx::Layout& layout = installation.layout;
  const std::string& keys = installation.keys;
  const std::vector<std::string> images = diskette_images::images_of_diskettes(
      layout.diskettes, base, diskette_images::Formats[6], 981173106);
  if (images.size() != layout.diskettes.size()) {
    std::fprintf(stderr, "the diskette images could not be made with mkfs.fat and mcopy\n");
    fs::remove_all(base);
    return 1;
  }

  std::vector<double> from_images, from_directories;
  for (int round = 0; round < Rounds; ++round) {
    const double directories =
        install(layout, layout.diskettes, layout.diskettes[0], keys, base + "/output");
    const double imaged = install(layout, images, base, keys, base + "/output");
    if (directories < 0 || imaged < 0) {
      fs::remove_all(base);
      return 1;
    }
    from_directories.push_back(directories);
    from_images.push_back(imaged);
  }
  fs::remove_all(base);

  const double image_time = bench::median(from_images);
  const double directory_time = bench::median(from_directories);
  bench::print_largest_installation_heading(LibraryBytes, Rounds);
  std::printf("from 2.88 MB diskette images:  %.3f s\n", image_time);
  std::printf("from diskette directories:     %.3f s\n", directory_time);
  bench::print_row("installation 127 x 512 symbols from images",
                   bench::with_unit(image_time, "%.3f", "s"),
                   bench::with_unit(directory_time, "%.3f", "s"), image_time / directory_time,
                   "<= 1.2 x directories", image_time <= TimeBudget * directory_time);
  return 0;
}
