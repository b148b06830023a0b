/*
 * Turns lists of cluster chains into checksummed bytes and back, and keeps those bytes in a host
 * file. Creation encodes the record, writes it, then flushes the file and its directory before it
 * hands back the open handle, which the caller needs later to remove the file. Reading checks
 * type, owner and size on the opened file before decoding, and the caller's record is filled only
 * when every check has passed.
 */
#include "disk/fat/inflight_record.h"

#include <fcntl.h>

#include <cstring>

namespace {

constexpr char Mark[8] = {'L', 'G', 'I', 'N', 'F', 'L', 'T', '2'};
// The largest record read: far beyond what any change names, so that a huge file at the path
// is never read.
constexpr std::size_t LargestRecordBytes = 64 * 1024;

std::uint32_t crc32(const Byte* bytes, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void put32(std::vector<Byte>& out, std::uint32_t value) {
  Byte bytes[4];
  put_little_endian_long(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

// Reads the fields in order, failing once the bytes run out.
struct Reader {
  const std::vector<Byte>& bytes;
  std::size_t at = 0;
  bool get(std::uint32_t& value) {
    // The position never passes the end, so the subtraction cannot wrap; a failed read moves
    // nothing.
    if (bytes.size() - at < 4) return false;
    value = little_endian_long(bytes.data() + at);
    at += 4;
    return true;
  }
};

// The directory that holds a path, for flushing the new name in it.
std::string parent_directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/x" the part before the slash is empty, so the root is named instead; "a/x" gives "a".
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

RecordChain chain_of_clusters(const std::vector<std::uint32_t>& clusters) {
  RecordChain chain;
  for (std::uint32_t cluster : clusters) {
    // Only the cluster right after the last run extends it, which keeps the chain's order: 5, 6,
    // 7, 3 become {5, 3}, {3, 1}.
    if (!chain.empty() && chain.back().first + chain.back().length == cluster)
      ++chain.back().length;
    else
      chain.push_back({cluster, 1});
  }
  return chain;
}

std::vector<std::uint32_t> clusters_of_chain(const RecordChain& chain) {
  std::vector<std::uint32_t> clusters;
  for (const ClusterRun& run : chain)
    for (std::uint32_t n = 0; n < run.length; ++n) clusters.push_back(run.first + n);
  return clusters;
}

std::vector<Byte> encode_inflight_record(const InflightRecord& record) {
  std::vector<Byte> out(Mark, Mark + sizeof Mark);
  put32(out, record.volume_serial);
  // The low half goes first, as the decoder expects.
  put32(out, static_cast<std::uint32_t>(record.volume_start));
  put32(out, static_cast<std::uint32_t>(record.volume_start >> 32));
  put32(out, record.cluster_count);
  put32(out, static_cast<std::uint32_t>(record.chains.size()));
  for (const RecordChain& chain : record.chains) {
    put32(out, static_cast<std::uint32_t>(chain.size()));
    for (const ClusterRun& run : chain) {
      put32(out, run.first);
      put32(out, run.length);
    }
  }
  // The sum is taken before its own four bytes are appended, so it covers the mark and all fields.
  put32(out, crc32(out.data(), out.size()));
  return out;
}

RecordBytes decode_inflight_record(const std::vector<Byte>& bytes, InflightRecord& record) {
  // A record cut within its mark (an empty file among them) is still this program's.
  const std::size_t marked = bytes.size() < sizeof Mark ? bytes.size() : sizeof Mark;
  // Only the bytes present are compared: "LGI" passes as a cut mark, "LGX" is foreign.
  if (marked > 0 && std::memcmp(bytes.data(), Mark, marked) != 0) return RecordBytes::Foreign;
  if (bytes.size() < sizeof Mark) return RecordBytes::Torn;
  Reader reader{bytes, sizeof Mark};
  // Filled apart from the caller's record, which stays untouched if a later check fails.
  InflightRecord read;
  std::uint32_t start_low = 0, start_high = 0, chain_count = 0;
  if (!reader.get(read.volume_serial) || !reader.get(start_low) || !reader.get(start_high) ||
      !reader.get(read.cluster_count) || !reader.get(chain_count))
    return RecordBytes::Torn;
  read.volume_start = start_low | std::uint64_t{start_high} << 32;
  for (std::uint32_t n = 0; n < chain_count; ++n) {
    std::uint32_t run_count = 0;
    // A run takes 8 bytes, so the count is held against what is left before memory is allocated
    // for it: with 20 bytes left, 2 runs pass and 3 are torn.
    if (!reader.get(run_count) || run_count > (bytes.size() - reader.at) / 8)
      return RecordBytes::Torn;
    RecordChain chain(run_count);
    for (ClusterRun& run : chain)
      if (!reader.get(run.first) || !reader.get(run.length)) return RecordBytes::Torn;
    read.chains.push_back(std::move(chain));
  }
  // Taken before the check value is read, since that read moves the position past the summed
  // bytes.
  const std::size_t end = reader.at;
  std::uint32_t check = 0;
  if (!reader.get(check) || check != crc32(bytes.data(), end)) return RecordBytes::Torn;
  if (reader.at != bytes.size()) return RecordBytes::Torn;
  record = std::move(read);
  return RecordBytes::Record;
}

RecordFound read_inflight_record_file(HostFiles& files, const std::string& path, unsigned owner,
                                      InflightRecord& record) {
  FileStatus entry;
  if (files.entry_status(path, entry) != 0) return RecordFound::None;
  if (!entry.is_regular) return RecordFound::Foreign;
  // Not followed, and not waited on should it have become a FIFO since.
  const FileHandle handle = files.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  // The entry can vanish between the status call and the open, which still counts as nothing
  // there.
  if (!handle.is_open()) return errno == ENOENT ? RecordFound::None : RecordFound::Foreign;
  FileStatus status;
  // Asked again of the handle, because the path may name another file by now.
  if (files.handle_status(handle, status) != 0 || !status.is_regular ||
      (status.owner != owner && status.owner != 0) ||
      status.size > static_cast<std::int64_t>(LargestRecordBytes)) {
    files.close(handle);
    return RecordFound::Foreign;
  }
  std::vector<Byte> bytes;
  Byte buffer[4096];
  long count = 0;
  // The file can grow after its size was checked, so the loop has its own limit; exactly 65536
  // bytes are accepted, one more is not.
  while (bytes.size() <= LargestRecordBytes &&
         (count = files.read(handle, buffer, sizeof buffer)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + count);
  files.close(handle);
  if (count < 0 || bytes.size() > LargestRecordBytes) return RecordFound::Foreign;
  switch (decode_inflight_record(bytes, record)) {
    case RecordBytes::Record:
      return RecordFound::Record;
    case RecordBytes::Torn:
      return RecordFound::Torn;
    case RecordBytes::Foreign:
      break;
  }
  return RecordFound::Foreign;
}

FileHandle create_inflight_record_file(HostFiles& files, const std::string& path,
                                       const InflightRecord& record) {
  const FileHandle handle =
      files.open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!handle.is_open()) return FileHandle();
  const std::vector<Byte> bytes = encode_inflight_record(record);
  bool written = true;
  // A write may take only part of the bytes, so the rest is offered again; a count of zero ends
  // the loop as a failure.
  for (std::size_t done = 0; done < bytes.size() && written;) {
    const long count = files.write(handle, bytes.data() + done, bytes.size() - done);
    written = count > 0;
    if (written) done += static_cast<std::size_t>(count);
  }
  // A new file lasts only once the directory that names it is flushed too.
  if (written && files.sync(handle) == 0) {
    const FileHandle directory = files.open(parent_directory(path), O_RDONLY | O_DIRECTORY, 0);
    const bool flushed = directory.is_open() && files.sync(directory) == 0;
    if (directory.is_open()) files.close(directory);
    if (flushed) return handle;
  }
  remove_inflight_record_file(files, path, handle);
  return FileHandle();
}

void remove_inflight_record_file(HostFiles& files, const std::string& path, FileHandle handle) {
  FileStatus made, there;
  // Device and node are compared while the handle is still open, which keeps the node number from
  // being reused by another file.
  if (files.handle_status(handle, made) == 0 && files.entry_status(path, there) == 0 &&
      made.device == there.device && made.node == there.node)
    files.remove(path);
  files.close(handle);
}
