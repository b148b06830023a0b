// Copies 127 library files of 320 KiB from one diskette into a library directory with
// copy_libraries, and the same files with cp --preserve=timestamps followed by sync on the copies,
// and prints both times, their ratio and one machine-readable row per figure.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "dos/dos_drives.h"
#include "platform/host_files.h"
#include "run/state.h"
#include "screen/memory_display.h"
#include "transfer/library_copy.h"

namespace fs = std::filesystem;

namespace {

constexpr int LibraryFiles = 127;
constexpr std::size_t LibraryBytes = 320 * 1024;
constexpr int Rounds = 5;
constexpr double Budget = 1.2;

std::string library_name(int n) {
  return "DLIB" + std::to_string(n) + ".VSL";
}

// The diskette: the manifest and its files, each of different bytes.
void lay_out_diskette(const std::string& diskette) {
  fs::create_directories(diskette);
  std::ofstream manifest(diskette + "/LIBGRAFT.DAT", std::ios::binary);
  std::string bytes(LibraryBytes, '\0');
  for (int n = 1; n <= LibraryFiles; ++n) {
    std::string line = library_name(n);
    line.resize(16, ' ');
    manifest << line << "Optional Library #1\r\n";
    unsigned value = static_cast<unsigned>(n);
    for (char& byte : bytes) {
      value = value * 1103515245u + 12345u;
      byte = static_cast<char>(value >> 16);
    }
    std::ofstream file(diskette + "/" + library_name(n), std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

// Seconds that copy_libraries takes to install the whole diskette into a fresh directory.
double time_copy_libraries(const std::string& base, const std::string& diskette, int round) {
  const std::string drive_c = base + "/ours" + std::to_string(round);
  fs::create_directories(drive_c + "/LIB");
  RealFiles files;
  MemoryDisplay display;
  DriveMap map;
  map.directories[0].push_back(diskette);
  map.directories[2].push_back(drive_c);
  DosDrives drives(files, map, diskette);
  ProgramState state(display, drives);
  state.buffers.CopyBuffer = std::make_unique<Byte[]>(MaximumCopyBlocks * CopyBlockBytes);
  state.buffers.CopyBufferSize = static_cast<std::uint16_t>(MaximumCopyBlocks * CopyBlockBytes);
  const char slot[] = "C:\\LIB";
  std::copy(slot, slot + sizeof slot, state.LibraryDirectories[1].begin());

  const auto start = std::chrono::steady_clock::now();
  const auto result = static_cast<std::int16_t>(copy_libraries(state, cp437("A:"), 1));
  const auto end = std::chrono::steady_clock::now();
  if (result != 1) {
    std::fprintf(stderr, "copy_libraries gave %d\n", result);
    std::exit(1);
  }
  return std::chrono::duration<double>(end - start).count();
}

// Seconds that cp --preserve=timestamps and sync on the copies take for the same files.
double time_reference(const std::string& base, const std::string& diskette, int round) {
  const std::string target = base + "/cp" + std::to_string(round);
  fs::create_directories(target);
  std::string copy = "cp --preserve=timestamps";
  std::string sync = "sync";
  for (int n = 1; n <= LibraryFiles; ++n) {
    copy += " '" + diskette + "/" + library_name(n) + "'";
    sync += " '" + target + "/" + library_name(n) + "'";
  }
  copy += " '" + target + "/'";
  const std::string command = copy + " && " + sync;
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const auto end = std::chrono::steady_clock::now();
  if (status != 0) {
    std::fprintf(stderr, "the reference copy failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main() {
  // The temporary directory sits where the destination does, so both copies stay on one disk.
  std::string pattern = (fs::temp_directory_path() / "libgraft-copy-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string base = pattern;
  const std::string diskette = base + "/a";
  lay_out_diskette(diskette);

  std::vector<double> ours;
  std::vector<double> reference;
  for (int round = 0; round < Rounds; ++round) {
    // Each copy starts with no other file's data still waiting to be written.
    ::sync();
    ours.push_back(time_copy_libraries(base, diskette, round));
    ::sync();
    reference.push_back(time_reference(base, diskette, round));
  }
  const double our_time = bench::median(ours);
  const double reference_time = bench::median(reference);
  const double ratio = our_time / reference_time;
  fs::remove_all(base);

  std::printf("copy of %d library files of %zu KiB, median of %d rounds\n", LibraryFiles,
              LibraryBytes / 1024, Rounds);
  for (std::size_t round = 0; round < ours.size(); ++round)
    std::printf("round %zu: copy_libraries %.3f s, reference %.3f s\n", round, ours[round],
                reference[round]);
  std::printf("copy_libraries:                         %.3f s\n", our_time);
  std::printf("cp --preserve=timestamps, then sync:    %.3f s\n", reference_time);
  std::printf("ratio:                                  %.2f\n", ratio);
  std::printf("ROW\tlibrary copy %d x 320 KiB\t%.3f s\t%.3f s\t%.2f\t<= %.1f x reference\t%s\n",
              LibraryFiles, our_time, reference_time, ratio, Budget,
              ratio <= Budget ? "within" : "OVER");
  return 0;
}
