/*
 * Turns an in-flight record into bytes and back. The layout is an 8-byte mark, seven 32-bit words
 * of which the last is the cluster count, the cluster numbers, and a checksum. Decoding checks
 * mark, count and checksum in that order before it takes over any field.
 */
#include "host/inflight_record.h"

#include <cstring>

namespace {

constexpr char Mark[8] = {'L', 'G', 'I', 'N', 'F', 'L', 'T', '1'};

std::uint32_t crc32(const Byte* bytes, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Low byte first whatever the host's order: 0x12345678 is stored as 78 56 34 12.
void put32(std::vector<Byte>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<Byte>(value >> (8 * i)));
}

// Does not check its range: the caller must know that four bytes exist from at onward.
std::uint32_t get32(const std::vector<Byte>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// 8 + 28 = 36 bytes, with the cluster count in the last four, at offset 32.
constexpr std::size_t HeaderBytes = sizeof Mark + 7 * 4;

}  // namespace

std::string inflight_record_path(const std::string& image_path) {
  return image_path + ".libgraft-inflight";
}

std::vector<Byte> encode_inflight_record(const InflightRecord& record) {
  std::vector<Byte> out(Mark, Mark + sizeof Mark);
  put32(out, record.volume_serial);
  put32(out, static_cast<std::uint32_t>(record.volume_start));
  put32(out, static_cast<std::uint32_t>(record.volume_start >> 32));
  put32(out, record.cluster_count);
  put32(out, record.grown_from);
  put32(out, record.grown_by);
  put32(out, static_cast<std::uint32_t>(record.clusters.size()));
  for (std::uint32_t cluster : record.clusters) put32(out, cluster);
  put32(out, crc32(out.data(), out.size()));
  return out;
}

bool decode_inflight_record(const std::vector<Byte>& bytes, InflightRecord& record) {
  if (bytes.size() < HeaderBytes + 4 || std::memcmp(bytes.data(), Mark, sizeof Mark) != 0)
    return false;
  const std::uint32_t count = get32(bytes, HeaderBytes - 4);
  // Dividing the space that is there avoids trusting the count: 48 bytes leave room for (48 - 36 -
  // 4) / 4 = 2 clusters, and a larger count is refused before it can lead a read past the end.
  if (count > (bytes.size() - HeaderBytes - 4) / 4) return false;
  const std::size_t end = HeaderBytes + std::size_t{count} * 4;
  if (get32(bytes, end) != crc32(bytes.data(), end)) return false;
  InflightRecord read;
  read.volume_serial = get32(bytes, 8);
  read.volume_start = get32(bytes, 12) | std::uint64_t{get32(bytes, 16)} << 32;
  read.cluster_count = get32(bytes, 20);
  read.grown_from = get32(bytes, 24);
  read.grown_by = get32(bytes, 28);
  for (std::size_t at = HeaderBytes; at < end; at += 4) read.clusters.push_back(get32(bytes, at));
  // The caller's record changes only here, once everything has been accepted.
  record = read;
  return true;
}
