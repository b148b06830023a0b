#pragma once
// The record of a change in flight on a fixed-disk image, kept in a host file beside the image
// (or, for a device, in the user's state directory) only while a change is under way. It names
// every chain of clusters that a crash in the middle of the change could leave allocated with
// nothing pointing at it, and the FAT value each of their clusters was given (or had), so that
// the next run frees those clusters, and only once it has seen that nothing uses them and that
// they still hold those values.

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "platform/host_files.h"

// Clusters that follow each other on the disk: first, first + 1, ..., first + length - 1.
struct ClusterRun {
  std::uint32_t first = 0;
  std::uint32_t length = 0;
  friend bool operator==(const ClusterRun&, const ClusterRun&) = default;
};

// A chain of clusters in its order, as runs: each cluster's FAT value is the next cluster of
// the chain, the last one's an end mark.
using RecordChain = std::vector<ClusterRun>;

// What one change puts at risk on one volume.
struct InflightRecord {
  // Which volume it belongs to, so that a record of another volume is never applied.
  std::uint32_t volume_serial = 0;
  std::uint64_t volume_start = 0;
  std::uint32_t cluster_count = 0;
  // The new files' chains, the chains they replace, a directory's last cluster with the one
  // added to it.
  std::vector<RecordChain> chains;
  friend bool operator==(const InflightRecord&, const InflightRecord&) = default;
};

/// The chain of clusters in the order given, as runs.
RecordChain chain_of_clusters(const std::vector<std::uint32_t>& clusters);
/// The clusters of a chain in its order.
std::vector<std::uint32_t> clusters_of_chain(const RecordChain& chain);

/// The bytes of a record: a mark, the fields, and a CRC-32 of everything before it.
std::vector<Byte> encode_inflight_record(const InflightRecord& record);

// What the bytes at a record's path are.
enum class RecordBytes {
  Record,   // a whole record of this program's form
  Torn,     // this program's form cut short or with a wrong check value: it names nothing
  Foreign,  // anything else: not this program's to read or remove
};
/// Reads a record's bytes (nothing may follow them).
RecordBytes decode_inflight_record(const std::vector<Byte>& bytes, InflightRecord& record);

// What was found at a record's path when a run started.
enum class RecordFound {
  None,     // nothing there
  Record,   // a record of this program's, read whole
  Torn,     // this program's record torn by a crash while it was written
  Foreign,  // something else: a link, a FIFO, a device, a directory, a larger file, a file of
            // another owner or another form, or one that cannot be read
};
/// Looks at what lies at a record's path, never following a link, never waiting on a FIFO and
/// never reading more than the largest record; owner is the runner's user id (root's records
/// are taken too).
RecordFound read_inflight_record_file(HostFiles& files, const std::string& path, unsigned owner,
                                      InflightRecord& record);

/// Makes the record file (it must not exist: a link or anything else there fails it), writes
/// the record, and flushes the file and its directory; the open handle, or none (whatever could
/// be made is removed again).
FileHandle create_inflight_record_file(HostFiles& files, const std::string& path,
                                       const InflightRecord& record);
/// Removes the record file made through handle, and closes the handle; only the very file it
/// made is removed, whatever has been put at its path since.
void remove_inflight_record_file(HostFiles& files, const std::string& path, FileHandle handle);
