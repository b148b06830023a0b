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

#include "little_endian.h"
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

/// Bytes that differ from file to file and from position to position.
inline std::string sample_bytes(std::size_t size, unsigned seed) {
  return generated_bytes(size, seed);
}

// The date and time words of a FAT directory entry.
struct DateWords {
  std::uint16_t date, time;
};

/// The date and time words of their fields, as they are: a field out of its range goes in all
/// the same, as a careless or damaged writer puts it (the seconds are halved, as FAT has them).
constexpr DateWords date_words(int year, int month, int day, int hour, int minute, int second) {
  return {static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day),
          static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2)};
}

/// A moment of the calendar read as local time of the zone TZ names (mktime, whether summer
/// time applied being the zone's to say), in seconds since the epoch.
inline std::int64_t local_seconds(int year, int month, int day, int hour, int minute, int second) {
  ::tzset();
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&parts));
}

// The fields of a FAT12/FAT16 boot sector that say where things lie, read plainly.
struct BootFields {
  std::uint32_t sector_bytes, cluster_sectors, reserved, fats, root_entries, fat_sectors;
  std::uint32_t total_sectors = 0;
  std::int64_t start = 0;  // byte offset of the volume in its image (a partition's)
  /// Byte offset of the first FAT.
  std::int64_t fat() const { return start + std::int64_t{reserved} * sector_bytes; }
  /// Byte offset of the root directory.
  std::int64_t root() const { return fat() + std::int64_t{fats} * fat_sectors * sector_bytes; }
  /// Byte offset of a data cluster.
  std::int64_t cluster(std::uint32_t n) const {
    return root() + std::int64_t{root_entries} * 32 +
           std::int64_t{n - 2} * cluster_sectors * sector_bytes;
  }
  /// Whether the FAT has 16-bit entries: 4085 clusters or more, as the FAT's own rule has it.
  bool fat16() const {
    const std::int64_t data_sectors = total_sectors - (cluster(2) - start) / sector_bytes;
    return data_sectors / cluster_sectors >= 4085;
  }
};

/// Reads the boot sector fields of a diskette image, or of the FAT12 or FAT16 volume that
/// starts at a byte offset of a disk image.
inline BootFields boot_fields(const std::string& image, std::int64_t start = 0) {
  const std::string sector = read_file(image).substr(static_cast<std::size_t>(start), 512);
  auto byte = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(sector.at(at)));
  };
  auto word = [&](std::size_t at) { return std::uint32_t{word_at(sector, at)}; };
  BootFields fields{word(11), byte(13), word(14), byte(16), word(17), word(22)};
  fields.total_sectors = word(19) != 0 ? word(19) : little_endian_value(sector.substr(32, 4));
  fields.start = start;
  return fields;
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

/// The byte offset of the entry a path of 11-byte stored names leads to, from the root
/// directory through each subdirectory's chain of clusters (read from the first FAT); -1 when a
/// name is missing (reported to the test).
inline std::int64_t entry_at_path(const std::string& image, const BootFields& fields,
                                  const std::vector<std::string>& stored) {
  const std::string bytes = read_file(image);
  const std::int64_t cluster_bytes = std::int64_t{fields.cluster_sectors} * fields.sector_bytes;
  std::vector<std::int64_t> slots;  // the entry offsets of the directory being searched
  for (std::uint32_t n = 0; n < fields.root_entries; ++n) slots.push_back(fields.root() + n * 32);
  for (std::size_t depth = 0; depth < stored.size(); ++depth) {
    std::int64_t found = -1;
    for (std::int64_t at : slots)
      if (bytes.compare(static_cast<std::size_t>(at), 11, stored[depth]) == 0) {
        found = at;
        break;
      }
    if (found < 0) {
      ADD_FAILURE() << "no entry " << stored[depth];
      return -1;
    }
    if (depth + 1 == stored.size()) return found;
    // A chain no longer than the disk has sectors: a damaged one cannot loop forever.
    slots.clear();
    const std::uint32_t last_cluster = fields.fat16() ? 0xFFF6 : 0xFF6;
    std::uint32_t cluster = word_at(bytes, found + 26);
    for (std::uint32_t count = 0; cluster >= 2 && cluster <= last_cluster; ++count) {
      if (count >= fields.total_sectors) {
        ADD_FAILURE() << "the chain of " << stored[depth] << " does not end";
        return -1;
      }
      for (std::int64_t at = 0; at < cluster_bytes; at += 32)
        slots.push_back(fields.cluster(cluster) + at);
      const std::int64_t entry = fields.fat() + (fields.fat16() ? std::int64_t{cluster} * 2
                                                                : std::int64_t{cluster} * 3 / 2);
      const std::uint32_t value = word_at(bytes, entry);
      cluster = fields.fat16() ? value : cluster % 2 != 0 ? value >> 4 : value & 0xFFFu;
    }
  }
  return -1;
}

/// The first cluster that a root directory entry names.
inline std::uint32_t first_cluster(const std::string& image, const BootFields& fields,
                                   const std::string& stored) {
  const std::string bytes = read_file(image);
  return word_at(bytes, root_entry(image, fields, stored) + 26);
}

/// Sets a cluster's 16-bit entry in every FAT of a FAT16 volume.
inline void set_fat16(const std::string& image, const BootFields& fields, std::uint32_t cluster,
                      std::uint32_t value) {
  for (std::uint32_t copy = 0; copy < fields.fats; ++copy)
    patch(image,
          fields.fat() + std::int64_t{copy} * fields.fat_sectors * fields.sector_bytes +
              std::int64_t{cluster} * 2,
          little_endian(value, 2));
}

/// The clusters of a FAT16 chain from first as the first FAT has them (at most as many as the
/// volume has sectors, so a damaged chain cannot loop forever).
inline std::vector<std::uint32_t> fat16_chain(const std::string& image, const BootFields& fields,
                                              std::uint32_t first) {
  const std::string bytes = read_file(image);
  std::vector<std::uint32_t> chain;
  for (std::uint32_t cluster = first;
       cluster >= 2 && cluster <= 0xFFF6 && chain.size() < fields.total_sectors;
       cluster = word_at(bytes, fields.fat() + std::int64_t{cluster} * 2))
    chain.push_back(cluster);
  return chain;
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
  const shell_text::Captured run = shell_text::captured(command + " 2>/dev/null");
  std::string text = run.status == 0 ? run.output : std::string();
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
