// The largest installation (127 libraries of 512 symbols on 16 diskettes) into drive C: held in
// a qcow2 image, beside the same installation into the raw image it was converted from, in one
// run: qcow2 must cost at most 1.5 times the raw image. The qcow2 run includes starting the
// qemu-nbd that serves the image, and every flush of the writer goes through it. The images are
// made with sfdisk, mkfs.fat and mcopy, the qcow2 one by qemu-img convert.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "emulator_images.h"
#include "install_fixture.h"
#include "shell_text.h"

namespace fs = std::filesystem;
namespace fx = install_fixture;
namespace ei = emulator_images;

namespace {

constexpr std::size_t LibraryBytes = 320 * 1024;
constexpr int Rounds = 3;
constexpr double TimeBudget = 1.5;

using shell_text::run_quietly;
using shell_text::shell_quoted;

}  // namespace

int main() {
  bench::LargestInstallation installation;
  if (!bench::lay_out_largest_installation("libgraft-qcow2-bench", LibraryBytes, installation))
    return 1;
  const std::string& base = installation.base;
  const fx::Layout& layout = installation.layout;
  const std::string& keys = installation.keys;
  const std::string pristine = base + "/pristine.img";
  const std::string pristine_qcow2 = base + "/pristine.qcow2";
  const std::string raw = base + "/disk.img";
  const std::string qcow2 = base + "/disk.qcow2";
  if (!bench::make_fixed_disk_image(layout, pristine) ||
      !ei::convert_from_raw(pristine, pristine_qcow2, ei::Qcow2)) {
    std::fprintf(stderr,
                 "the images could not be made with sfdisk, mkfs.fat, mcopy and qemu-img\n");
    fs::remove_all(base);
    return 1;
  }

  std::vector<double> into_qcow2, into_raw;
  for (int round = 0; round < Rounds; ++round) {
    fs::copy_file(pristine, raw, fs::copy_options::overwrite_existing);
    fs::copy_file(pristine_qcow2, qcow2, fs::copy_options::overwrite_existing);
    run_quietly("sync " + shell_quoted(raw) + " " + shell_quoted(qcow2));
    const double raw_time = bench::installation_seconds(layout, raw, keys, base + "/output");
    const double qcow2_time = bench::installation_seconds(layout, qcow2, keys, base + "/output");
    if (raw_time < 0 || qcow2_time < 0) {
      fs::remove_all(base);
      return 1;
    }
    into_raw.push_back(raw_time);
    into_qcow2.push_back(qcow2_time);
  }
  const bool sound = ei::check(qcow2, ei::Qcow2).clean;
  fs::remove_all(base);
  if (!sound) {
    std::fprintf(stderr, "qemu-img check finds the installed qcow2 image damaged\n");
    return 1;
  }

  const double qcow2_time = bench::median(into_qcow2);
  const double raw_time = bench::median(into_raw);
  bench::print_largest_installation_heading(LibraryBytes, Rounds);
  std::printf("into a 128 MB qcow2 image (qemu-nbd):  %.3f s\n", qcow2_time);
  std::printf("into the same disk as a raw image:   %.3f s\n", raw_time);
  bench::print_row("installation 127 x 512 symbols into a qcow2 image",
                   bench::with_unit(qcow2_time, "%.3f", "s"),
                   bench::with_unit(raw_time, "%.3f", "s"), qcow2_time / raw_time,
                   "<= 1.5 x raw image", qcow2_time <= TimeBudget * raw_time);
  return 0;
}
