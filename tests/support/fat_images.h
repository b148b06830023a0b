#pragma once
// Disk images for the tests, made and filled with the field's own tools (mkfs.fat, mcopy, mmd,
// mdel, sfdisk), never with the program's code; and a plain reading of a boot sector's fields,
// written from the FAT layout itself, to find the bytes a test damages.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "shell_text.h"
#include "test_support.h"

namespace fat_images {

/// Runs a shell command quietly; true when it exited 0 (a failure is reported to the test).
inline bool run(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  EXPECT_EQ(status, 0) << command;
  return status == 0;
}

using shell_text::shell_quoted;

/// mtools refuses images whose geometry it does not know unless told to go on.
inline void allow_any_geometry() {
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
}

/// Makes an image of kilobytes with mkfs.fat and its options (mkfs.fat -C).
inline bool make_image(const std::string& image, unsigned kilobytes, const std::string& options) {
  allow_any_geometry();
  return run("mkfs.fat -C " + options + " " + shell_quoted(image) + " " +
             std::to_string(kilobytes));
}

/// Puts bytes into the image as a DOS file name (mcopy -m), the host file's modification time
/// being the given seconds since the epoch; mcopy writes it as the time of day in UTC, so that
/// the FAT fields are the UTC date and time of those seconds.
inline bool put(const std::string& image, const std::string& dos_name, const std::string& bytes,
                std::int64_t seconds, const std::string& at = "") {
  allow_any_geometry();
  TempDir scratch;
  const std::string source = scratch / "source";
  write_file(source, bytes);
  const std::string touch = "touch -d @" + std::to_string(seconds) + " " + shell_quoted(source);
  if (!run(touch)) return false;
  return run("TZ=UTC mcopy -m -o -i " + shell_quoted(image + at) + " " + shell_quoted(source) +
             " " + shell_quoted("::" + dos_name));
}

/// Makes a directory in the image (mmd).
inline bool make_directory(const std::string& image, const std::string& dos_name,
                           const std::string& at = "") {
  allow_any_geometry();
  return run("mmd -i " + shell_quoted(image + at) + " " + shell_quoted("::" + dos_name));
}

/// Deletes a file in the image (mdel), which leaves a deleted entry behind.
inline bool remove(const std::string& image, const std::string& dos_name) {
  allow_any_geometry();
  return run("mdel -i " + shell_quoted(image) + " " + shell_quoted("::" + dos_name));
}

/// Overwrites bytes of a host file in place.
inline void patch(const std::string& path, std::int64_t offset, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(offset);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << path;
}

/// A little-endian field of width bytes.
inline std::string little_endian(std::uint32_t value, std::size_t width) {
  std::string bytes;
  for (std::size_t i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}

/// Bytes that differ from file to file and from position to position.
inline std::string sample_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned value = seed;
  for (char& byte : bytes) {
    value = value * 1103515245u + 12345u;
    byte = static_cast<char>(value >> 16);
  }
  return bytes;
}

// The fields of a FAT12/FAT16 boot sector that say where things lie, read plainly.
struct BootFields {
  std::uint32_t sector_bytes, cluster_sectors, reserved, fats, root_entries, fat_sectors;
  /// Byte offset of the first FAT.
  std::int64_t fat() const { return std::int64_t{reserved} * sector_bytes; }
  /// Byte offset of the root directory.
  std::int64_t root() const { return fat() + std::int64_t{fats} * fat_sectors * sector_bytes; }
  /// Byte offset of a data cluster.
  std::int64_t cluster(std::uint32_t n) const {
    return root() + std::int64_t{root_entries} * 32 +
           std::int64_t{n - 2} * cluster_sectors * sector_bytes;
  }
};

/// Reads the boot sector fields of a diskette image.
inline BootFields boot_fields(const std::string& image) {
  const std::string sector = read_file(image).substr(0, 512);
  auto byte = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(sector.at(at)));
  };
  auto word = [&](std::size_t at) { return byte(at) | byte(at + 1) << 8; };
  return {word(11), byte(13), word(14), byte(16), word(17), word(22)};
}

/// The byte offset of a root directory entry, found by its 11-byte stored name.
inline std::int64_t root_entry(const std::string& image, const BootFields& fields,
                               const std::string& stored) {
  const std::string bytes = read_file(image);
  for (std::uint32_t n = 0; n < fields.root_entries; ++n) {
    const std::int64_t at = fields.root() + n * 32;
    if (bytes.compare(static_cast<std::size_t>(at), 11, stored) == 0) return at;
  }
  ADD_FAILURE() << "no entry " << stored;
  return 0;
}

/// The first cluster that a root directory entry names.
inline std::uint32_t first_cluster(const std::string& image, const BootFields& fields,
                                   const std::string& stored) {
  const std::string bytes = read_file(image);
  const auto at = static_cast<std::size_t>(root_entry(image, fields, stored));
  return static_cast<unsigned char>(bytes[at + 26]) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 27])) << 8;
}

/// Sets a cluster's 12-bit entry in every FAT.
inline void set_fat12(const std::string& image, const BootFields& fields, std::uint32_t cluster,
                      std::uint32_t value) {
  for (std::uint32_t copy = 0; copy < fields.fats; ++copy) {
    const std::int64_t at = fields.fat() +
                            std::int64_t{copy} * fields.fat_sectors * fields.sector_bytes +
                            cluster * 3 / 2;
    const std::string bytes = read_file(image);
    auto low = static_cast<unsigned char>(bytes[static_cast<std::size_t>(at)]);
    auto high = static_cast<unsigned char>(bytes[static_cast<std::size_t>(at) + 1]);
    if (cluster % 2 == 0) {
      low = static_cast<unsigned char>(value & 0xFF);
      high = static_cast<unsigned char>((high & 0xF0) | ((value >> 8) & 0x0F));
    } else {
      low = static_cast<unsigned char>((low & 0x0F) | ((value << 4) & 0xF0));
      high = static_cast<unsigned char>((value >> 4) & 0xFF);
    }
    patch(image, at, std::string{static_cast<char>(low), static_cast<char>(high)});
  }
}

/// Output of a shell command, without its last line end; empty when it failed.
inline std::string output_of(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    if (::pclose(pipe) != 0) text.clear();
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A loop device attached to an image: read-only, standing in for a diskette drive, or writable,
// standing in for a card in a reader; its path is empty when none could be set up. Detached
// when the object goes, unless already detached (the diskette taken out).
struct LoopDevice {
  std::string path;
  explicit LoopDevice(const std::string& image, bool writable = false)
      : path(output_of("losetup --find --show " + std::string(writable ? "" : "--read-only ") +
                       shell_quoted(image))) {}
  ~LoopDevice() { detach(); }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  void detach() {
    if (!path.empty()) run("losetup --detach " + path);
    path.clear();
  }
};

}  // namespace fat_images
