#pragma once
// In-flight records as a run of the program leaves them beside a fixed-disk image when it is
// killed in the middle of a commit, written by the test from the record's layout: a mark, the
// volume's serial number, start and cluster count, the chains as runs of clusters, and a CRC-32
// (zlib's) of everything before it. Also the FAT change that such a run makes next.

#include <stdlib.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fat_images.h"
#include "little_endian.h"
#include "volume_facts.h"

namespace inflight_records {

// A run of consecutive clusters of a chain.
struct Run {
  std::uint32_t first = 0;
  std::uint32_t length = 0;
};
// A chain, as the runs of its clusters in chain order.
using Chain = std::vector<Run>;

/// zlib's CRC-32: the reflected polynomial 0xEDB88320, starting from all ones, the result
/// inverted.
inline std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

/// The bytes of a record naming the chains of a volume, check value included.
inline std::string record_bytes(std::uint32_t serial, std::uint64_t volume_start,
                                std::uint32_t cluster_count, const std::vector<Chain>& chains) {
  std::string bytes = "LGINFLT2";
  bytes += little_endian(serial, 4);
  bytes += little_endian(static_cast<std::uint32_t>(volume_start), 4);
  bytes += little_endian(static_cast<std::uint32_t>(volume_start >> 32), 4);
  bytes += little_endian(cluster_count, 4);
  bytes += little_endian(static_cast<std::uint32_t>(chains.size()), 4);
  for (const Chain& chain : chains) {
    bytes += little_endian(static_cast<std::uint32_t>(chain.size()), 4);
    for (const Run& run : chain)
      bytes += little_endian(run.first, 4) + little_endian(run.length, 4);
  }
  return bytes + little_endian(crc32(bytes), 4);
}

/// A record naming the chains of the volume whose geometry is given.
inline std::string record_of(const volume_facts::Geometry& volume,
                             const std::vector<Chain>& chains) {
  return record_bytes(volume.serial, static_cast<std::uint64_t>(volume.volume_start),
                      volume.clusters, chains);
}

/// The clusters in chain order as runs of consecutive clusters.
inline Chain chain_of(const std::vector<std::uint32_t>& clusters) {
  Chain chain;
  for (std::uint32_t cluster : clusters) {
    if (!chain.empty() && chain.back().first + chain.back().length == cluster)
      ++chain.back().length;
    else
      chain.push_back({cluster, 1});
  }
  return chain;
}

/// The clusters of a chain in chain order.
inline std::vector<std::uint32_t> clusters_in(const Chain& chain) {
  std::vector<std::uint32_t> clusters;
  for (const Run& run : chain)
    for (std::uint32_t k = 0; k < run.length; ++k) clusters.push_back(run.first + k);
  return clusters;
}

/// Enters a chain in every FAT copy as a writer does: each cluster the next one of the chain,
/// the last an end mark.
inline void enter_chain(const std::string& image, const volume_facts::Geometry& volume,
                        const Chain& chain) {
  const std::vector<std::uint32_t> clusters = clusters_in(chain);
  for (std::size_t i = 0; i < clusters.size(); ++i)
    volume_facts::set_fat_entry(image, volume, clusters[i],
                                i + 1 < clusters.size() ? clusters[i + 1] : volume.end_mark());
}

/// Where the record of an image lies: beside its real file, symbolic links resolved.
inline std::string record_path(const std::string& image) {
  char real[PATH_MAX];
  const std::string file = ::realpath(image.c_str(), real) != nullptr ? real : image;
  return file + ".libgraft-inflight";
}

}  // namespace inflight_records
