#pragma once
// What the FAT tools say about the volume of a fixed-disk image: where its FATs and clusters lie
// (fsck.fat -v), its serial number (minfo), the clusters of a file or a directory (mshowfat).
// With those places, a plain reading and patching of FAT entries and directory entries, for the
// damage that no tool makes: a cross-link, or the chain that a killed run left in the FAT.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fat_images.h"
#include "fixed_disks.h"
#include "little_endian.h"
#include "test_support.h"

namespace volume_facts {

namespace fd = fixed_disks;

// Where a volume's FATs and clusters lie and how large they are, as fsck.fat and minfo say.
struct Geometry {
  std::int64_t volume_start = 0;  // byte offset of the boot sector in the image
  std::uint32_t serial = 0;
  std::uint32_t sector_bytes = 0;
  std::int64_t fat_offset = 0;  // of the first FAT, from the volume start
  std::int64_t fat_bytes = 0;   // of one FAT copy
  unsigned fats = 0;
  unsigned entry_bits = 0;       // 12, 16 or 32
  std::int64_t data_offset = 0;  // of cluster 2, from the volume start
  std::uint32_t cluster_bytes = 0;
  std::uint32_t clusters = 0;  // data clusters, numbered 2 .. clusters + 1

  /// Whether every field was found.
  bool complete() const {
    return serial != 0 && sector_bytes > 0 && fat_offset > 0 && fat_bytes > 0 && fats > 0 &&
           (entry_bits == 16 || entry_bits == 32) && data_offset > 0 && cluster_bytes > 0 &&
           clusters > 0;
  }
  /// Byte offset in the image of a cluster's data.
  std::int64_t cluster_offset(std::uint32_t cluster) const {
    return volume_start + data_offset + std::int64_t{cluster - 2} * cluster_bytes;
  }
  /// Byte offset in the image of a cluster's entry in one FAT copy.
  std::int64_t entry_offset(unsigned copy, std::uint32_t cluster) const {
    return volume_start + fat_offset + std::int64_t{copy} * fat_bytes +
           std::int64_t{cluster} * (entry_bits / 8);
  }
  /// The end mark that mkfs.fat and mtools write.
  std::uint32_t end_mark() const { return entry_bits == 32 ? 0x0FFFFFFF : 0xFFFF; }
};

/// The number written just before the marker in the text (digits, after any blanks); 0 when
/// the marker is missing.
inline std::int64_t number_before(const std::string& text, const std::string& marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return 0;
  std::size_t start = at;
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  return start == at ? 0 : std::stoll(text.substr(start, at - start));
}

/// The number written just after the marker in the text; 0 when the marker is missing.
inline std::int64_t number_after(const std::string& text, const std::string& marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return 0;
  return std::strtoll(text.c_str() + at + marker.size(), nullptr, 10);
}

/// The volume's geometry as fsck.fat -v reports it and its serial number as minfo reports it.
inline Geometry geometry(const std::string& image, const fd::DiskKind& kind) {
  Geometry found;
  found.volume_start = std::int64_t{kind.start} * 512;
  const std::string report = fd::fsck(image, kind, "-v").text;
  found.sector_bytes =
      static_cast<std::uint32_t>(number_before(report, " bytes per logical sector"));
  found.cluster_bytes = static_cast<std::uint32_t>(number_before(report, " bytes per cluster"));
  found.fat_offset = number_after(report, "First FAT starts at byte ");
  found.fats = static_cast<unsigned>(number_before(report, " FATs, "));
  found.entry_bits = static_cast<unsigned>(number_before(report, " bit entries"));
  found.fat_bytes = number_before(report, " bytes per FAT");
  found.data_offset = number_after(report, "Data area starts at byte ");
  found.clusters = static_cast<std::uint32_t>(number_before(report, " data clusters"));
  fat_images::allow_any_geometry();
  const std::string info =
      fd::capture("minfo -i " + fd::shell_quoted(fd::at_volume(image, kind)) + " ::").text;
  const std::string marker = "serial number: ";
  if (const std::size_t at = info.find(marker); at != std::string::npos)
    found.serial =
        static_cast<std::uint32_t>(std::strtoul(info.c_str() + at + marker.size(), nullptr, 16));
  EXPECT_TRUE(found.complete()) << report << info;
  return found;
}

/// size bytes of a host file from offset; fewer when it is shorter.
inline std::string read_bytes(const std::string& path, std::int64_t offset, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

/// A cluster's entry in the first FAT (FAT32's top four bits left out).
inline std::uint32_t fat_entry(const std::string& image, const Geometry& volume,
                               std::uint32_t cluster) {
  const std::uint32_t value = little_endian_value(
      read_bytes(image, volume.entry_offset(0, cluster), volume.entry_bits / 8));
  return volume.entry_bits == 32 ? value & 0x0FFFFFFF : value;
}

/// Sets a cluster's entry in every FAT copy (FAT32's top four bits kept).
inline void set_fat_entry(const std::string& image, const Geometry& volume, std::uint32_t cluster,
                          std::uint32_t value) {
  for (unsigned copy = 0; copy < volume.fats; ++copy) {
    const std::int64_t at = volume.entry_offset(copy, cluster);
    std::uint32_t stored = value;
    if (volume.entry_bits == 32)
      stored = (little_endian_value(read_bytes(image, at, 4)) & 0xF0000000) | (value & 0x0FFFFFFF);
    fat_images::patch(image, at, little_endian(stored, volume.entry_bits / 8));
  }
}

/// Sets FAT32's count of free clusters (in the FSInfo sector that the boot sector names) to
/// unknown, as a writer does before it changes the FAT, so that a run killed afterwards leaves
/// no count that its change made wrong. Nothing for FAT16, which keeps no count.
inline void forget_free_count(const std::string& image, const Geometry& volume) {
  if (volume.entry_bits != 32) return;
  const std::uint32_t sector = little_endian_value(read_bytes(image, volume.volume_start + 48, 2));
  ASSERT_GT(sector, 0u) << "no FSInfo sector";
  const std::int64_t at = volume.volume_start + std::int64_t{sector} * volume.sector_bytes;
  ASSERT_EQ(read_bytes(image, at, 4), "RRaA") << "no FSInfo sector";
  fat_images::patch(image, at + 488, little_endian(0xFFFFFFFF, 4));
}

/// The first count clusters whose entry in the first FAT is free, in cluster order.
inline std::vector<std::uint32_t> free_clusters(const std::string& image, const Geometry& volume,
                                                std::size_t count) {
  const unsigned width = volume.entry_bits / 8;
  const std::string table =
      read_bytes(image, volume.entry_offset(0, 0),
                 static_cast<std::size_t>(std::int64_t{volume.clusters + 2} * width));
  std::vector<std::uint32_t> found;
  for (std::uint32_t cluster = 2; cluster < volume.clusters + 2 && found.size() < count;
       ++cluster) {
    std::uint32_t value = little_endian_value(table.substr(std::size_t{cluster} * width, width));
    if (width == 4) value &= 0x0FFFFFFF;
    if (value == 0) found.push_back(cluster);
  }
  return found;
}

/// The clusters of a file or a directory in chain order, as mshowfat lists them ("<5-7> <9>");
/// empty for an empty file or a fixed root directory.
inline std::vector<std::uint32_t> clusters_of(const std::string& image, const fd::DiskKind& kind,
                                              const std::string& dos_path) {
  fat_images::allow_any_geometry();
  const std::string shown =
      fd::capture("mshowfat -i " + fd::shell_quoted(fd::at_volume(image, kind)) + " " +
                  fd::shell_quoted("::" + dos_path))
          .text;
  std::vector<std::uint32_t> clusters;
  for (std::size_t at = shown.find('<'); at != std::string::npos; at = shown.find('<', at + 1)) {
    unsigned long first = 0, last = 0;
    const int read = std::sscanf(shown.c_str() + at, "<%lu-%lu>", &first, &last);
    if (read < 1) continue;
    if (read == 1) last = first;
    for (unsigned long cluster = first; cluster <= last; ++cluster)
      clusters.push_back(static_cast<std::uint32_t>(cluster));
  }
  return clusters;
}

/// The byte offset in the image of a directory's entry, found by its 11-byte stored name among
/// the directory's clusters; 0 (and a failure) when there is none.
inline std::int64_t directory_entry(const std::string& image, const Geometry& volume,
                                    const std::vector<std::uint32_t>& directory,
                                    const std::string& stored) {
  for (std::uint32_t cluster : directory) {
    const std::int64_t start = volume.cluster_offset(cluster);
    const std::string bytes = read_bytes(image, start, volume.cluster_bytes);
    for (std::size_t at = 0; at + 32 <= bytes.size(); at += 32)
      if (bytes.compare(at, 11, stored) == 0) return start + static_cast<std::int64_t>(at);
  }
  ADD_FAILURE() << "no entry " << stored;
  return 0;
}

/// Points a directory entry at a first cluster and gives it a size.
inline void set_entry_start(const std::string& image, const Geometry& volume, std::int64_t entry,
                            std::uint32_t first_cluster, std::uint32_t size) {
  fat_images::patch(image, entry + 26, little_endian(first_cluster & 0xFFFF, 2));
  if (volume.entry_bits == 32)
    fat_images::patch(image, entry + 20, little_endian(first_cluster >> 16, 2));
  fat_images::patch(image, entry + 28, little_endian(size, 4));
}

}  // namespace volume_facts
