// The largest installation (127 libraries of 512 symbols on 16 diskettes) into drive C: held in
// a qcow2 image, beside the same installation into the raw image it was converted from, in one
// run: qcow2 must cost at most 1.5 times the raw image. The qcow2 run includes starting the
// qemu-nbd that serves the image, and every flush of the writer goes through it. The images are
// made with sfdisk, mkfs.fat and mcopy, the qcow2 one by qemu-img convert. Beside them, for what
// the block layer itself costs, the same into the raw image served by a qemu-nbd that the bench
// started (an NBD drive): every write and flush makes the same trip to a server there, and only
// the format and the server's start differ from the qcow2 run.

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

using shell_text::run_quietly;
using shell_text::shell_quoted;

// The installation into the raw image served by a qemu-nbd started for it (in the background,
// on a Unix socket, until the installation ended); -1 when it could not be run.
double served_raw_seconds(const fx::Layout& layout, const std::string& image,
                          const std::string& keys, const std::string& base) {
  const std::string socket = base + "/raw.sock";
  const std::string pid_file = base + "/raw.pid";
  if (!run_quietly("qemu-nbd --fork --persistent --aio=io_uring --format=raw --pid-file=" +
                   shell_quoted(pid_file) + " -k " + shell_quoted(socket) + " " +
                   shell_quoted(image))) {
    std::fprintf(stderr, "qemu-nbd could not serve the raw image\n");
    return -1;
  }
  const double seconds =
      bench::installation_seconds(layout, "nbd+unix:///?socket=" + socket, keys, base + "/output");
  // The server is stopped, and gone, before the image is used again.
  run_quietly("server=$(cat " + shell_quoted(pid_file) +
              "); kill $server; while kill -0 $server; do sleep 0.01; done");
  return seconds;
}

constexpr std::size_t LibraryBytes = 320 * 1024;
constexpr int Rounds = 3;
constexpr double TimeBudget = 1.5;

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

  // The record of a change on an NBD drive lies in the state directory.
  ::setenv("XDG_STATE_HOME", (base + "/state").c_str(), 1);
  std::vector<double> into_qcow2, into_raw, into_served_raw;
  for (int round = 0; round < Rounds; ++round) {
    fs::copy_file(pristine, raw, fs::copy_options::overwrite_existing);
    fs::copy_file(pristine_qcow2, qcow2, fs::copy_options::overwrite_existing);
    run_quietly("sync " + shell_quoted(raw) + " " + shell_quoted(qcow2));
    const double raw_time = bench::installation_seconds(layout, raw, keys, base + "/output");
    const double qcow2_time = bench::installation_seconds(layout, qcow2, keys, base + "/output");
    fs::copy_file(pristine, raw, fs::copy_options::overwrite_existing);
    run_quietly("sync " + shell_quoted(raw));
    const double served_raw_time = served_raw_seconds(layout, raw, keys, base);
    if (raw_time < 0 || qcow2_time < 0 || served_raw_time < 0) {
      fs::remove_all(base);
      return 1;
    }
    into_raw.push_back(raw_time);
    into_qcow2.push_back(qcow2_time);
    into_served_raw.push_back(served_raw_time);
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
  const double served_raw_time = bench::median(into_served_raw);
  std::printf("into the raw image served by qemu-nbd: %.3f s (qcow2 costs %.2f times it)\n",
              served_raw_time, qcow2_time / served_raw_time);
  bench::print_row("installation 127 x 512 symbols into a qcow2 image",
                   bench::with_unit(qcow2_time, "%.3f", "s"),
                   bench::with_unit(raw_time, "%.3f", "s"), qcow2_time / raw_time,
                   "<= 1.5 x raw image", qcow2_time <= TimeBudget * raw_time);
  return 0;
}
