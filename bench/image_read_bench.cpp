// Reads 127 library files (the size of a library of 512 symbols) once from a FAT16 disk image
// through the image volume and once from a host directory through the file seam, each file in
// 32 KiB reads with its time, and prints both times, their ratio and one machine-readable row.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "disk/fat/fat_volume.h"
#include "platform/host_files.h"

namespace fs = std::filesystem;

namespace {

constexpr int LibraryFiles = 127;
constexpr std::size_t LibraryBytes = 515 * 2 + 512 * 128;  // record table and 512 records
constexpr std::size_t ReadBytes = 32768;
constexpr int Rounds = 5;
constexpr double Budget = 1.2;

std::string library_name(int n) {
  return "DLIB" + std::to_string(n) + ".VSL";
}

// The library files in a directory and, copied in by mcopy, in a FAT16 image.
bool lay_out(const std::string& directory, const std::string& image) {
  fs::create_directories(directory);
  std::string bytes(LibraryBytes, '\0');
  for (int n = 1; n <= LibraryFiles; ++n) {
    unsigned value = static_cast<unsigned>(n);
    for (char& byte : bytes) {
      value = value * 1103515245u + 12345u;
      byte = static_cast<char>(value >> 16);
    }
    std::ofstream(directory + "/" + library_name(n), std::ios::binary) << bytes;
  }
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  const std::string make = "mkfs.fat -F 16 -C '" + image + "' 16384 >/dev/null && mcopy -m -i '" +
                           image + "' '" + directory + "'/* ::/";
  return std::system(make.c_str()) == 0;
}

// Seconds to read every library from the image: the volume read afresh, each file opened,
// read whole and its time taken. Gives the bytes read.
double time_image(HostFiles& files, const std::string& image, std::size_t& total) {
  std::vector<char> buffer(ReadBytes);
  auto start = std::chrono::steady_clock::now();
  FatVolume volume(files, image);
  if (volume.reread() != 0) std::abort();
  total = 0;
  for (int n = 1; n <= LibraryFiles; ++n) {
    auto file = volume.open_for_reading({library_name(n)});
    if (!file) std::abort();
    (void)file->modified();
    for (long count; (count = file->read(buffer.data(), buffer.size())) > 0;)
      total += static_cast<std::size_t>(count);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same from the directory through the host file calls.
double time_directory(HostFiles& files, const std::string& directory, std::size_t& total) {
  std::vector<char> buffer(ReadBytes);
  auto start = std::chrono::steady_clock::now();
  total = 0;
  for (int n = 1; n <= LibraryFiles; ++n) {
    const FileHandle handle = files.open(directory + "/" + library_name(n), O_RDONLY, 0);
    if (!handle.is_open()) std::abort();
    FileStatus status;
    files.handle_status(handle, status);
    for (long count; (count = files.read(handle, buffer.data(), buffer.size())) > 0;)
      total += static_cast<std::size_t>(count);
    files.close(handle);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "libgraft-image-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string base = pattern;
  if (!lay_out(base + "/a", base + "/a.img")) {
    std::printf("image read: skipped, mkfs.fat or mcopy failed\n");
    fs::remove_all(base);
    return 0;
  }
  RealFiles files;
  std::vector<double> image_times;
  std::vector<double> directory_times;
  for (int round = 0; round < Rounds; ++round) {
    std::size_t from_image = 0;
    std::size_t from_directory = 0;
    image_times.push_back(time_image(files, base + "/a.img", from_image));
    directory_times.push_back(time_directory(files, base + "/a", from_directory));
    if (from_image != from_directory || from_image != LibraryFiles * LibraryBytes) return 1;
  }
  fs::remove_all(base);
  const double image_time = bench::median(image_times);
  const double directory_time = bench::median(directory_times);
  const double ratio = image_time / directory_time;
  std::printf("reading %d library files of %zu bytes, median of %d rounds\n", LibraryFiles,
              LibraryBytes, Rounds);
  std::printf("from a FAT16 image:    %.4f s\n", image_time);
  std::printf("from a directory:      %.4f s\n", directory_time);
  std::printf("ratio:                 %.2f\n", ratio);
  bench::print_row("library reads from an image", bench::with_unit(image_time, "%.4f", "s"),
                   bench::with_unit(directory_time, "%.4f", "s"), ratio, "<= 1.2 x directory",
                   ratio <= Budget);
  return 0;
}
