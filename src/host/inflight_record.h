#pragma once
// The record of a change in flight on a fixed-disk image, kept in a host file beside the image
// (the image's path with ".libgraft-inflight" added). It names every cluster that a crash in
// the middle of one file's replacement could leave allocated with nothing pointing at it, so
// that the next run frees exactly those, and only once it has seen that nothing uses them.

#include <cstdint>
#include <string>
#include <vector>

#include "host/bytes.h"

// What one change puts at risk on one volume.
struct InflightRecord {
  // Which volume it belongs to, so that a record beside another image is never applied.
  std::uint32_t volume_serial = 0;
  std::uint64_t volume_start = 0;
  std::uint32_t cluster_count = 0;
  // A directory grown by one cluster: its last cluster before, and the cluster added (0: none).
  std::uint32_t grown_from = 0;
  std::uint32_t grown_by = 0;
  // The new file's chain, the chain it replaces, and the directory's new cluster.
  std::vector<std::uint32_t> clusters;
  friend bool operator==(const InflightRecord&, const InflightRecord&) = default;
};

/// The host path of the record kept for an image.
std::string inflight_record_path(const std::string& image_path);

/// The bytes of a record: a mark, the fields, and a CRC-32 of everything before it.
std::vector<Byte> encode_inflight_record(const InflightRecord& record);

/// Reads a record's bytes (anything may follow them); false when they are no whole record (a
/// write torn by a crash, another file), which then names nothing to free.
bool decode_inflight_record(const std::vector<Byte>& bytes, InflightRecord& record);
