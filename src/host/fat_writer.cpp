/*
 * Writes files into the FAT volume of a disk image in such an order that the next run can set
 * right an interrupted one. open() locks the image, finds the volume, loads its first FAT and
 * tidies what a leftover record names. write() puts data only into clusters that are free on the
 * disk and reserved in memory; commit() then writes the record, the new chain, the directory entry
 * and the freed old chain, flushing between them. finish() restores the free count, removes the
 * record and closes the image. Once broken is set, creating, writing and committing fail.
 */
#include "host/fat_writer.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "host/fat_entry.h"
#include "host/image_source.h"

namespace {

// Data is written to the image in pieces of about this many bytes, whole clusters each.
constexpr std::size_t WriteAheadBytes = 64 * 1024;

// The media byte of every fixed disk; diskettes have others and are never written.
constexpr Byte FixedDiskMedia = 0xF8;

// The archive bit that DOS sets on every file it writes.
constexpr Byte FatArchive = 0x20;

// The bytes of the image behind the writer's own handle, for finding the volume.
class HandleSource : public ImageSource {
 public:
  HandleSource(HostFiles& files, int handle, std::int64_t bytes)
      : host_files(files), image_handle(handle), length(bytes) {}
  // Reads the whole range or fails: a short host read is continued, and an end of file before size
  // bytes is an error.
  int read_at(std::int64_t offset, void* buffer, std::size_t size) override {
    // Comparing with length - offset avoids a sum that could overflow; the negative offset is
    // ruled out first.
    if (offset < 0 || static_cast<std::int64_t>(size) > length - offset) return -1;
    if (host_files.seek(image_handle, offset) != offset) return -1;
    auto* out = static_cast<Byte*>(buffer);
    while (size > 0) {
      const long count = host_files.read(image_handle, out, size);
      if (count <= 0) return -1;
      out += count;
      size -= static_cast<std::size_t>(count);
    }
    return 0;
  }
  std::int64_t size() const override { return length; }

 private:
  HostFiles& host_files;
  int image_handle;
  std::int64_t length;
};

// Little-endian. Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more
// does not run into the sign of an int.
std::uint32_t long_at(const Byte* bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void put_word(Byte* bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<Byte>(value);
  bytes[at + 1] = static_cast<Byte>(value >> 8);
}

// put_word() keeps only the low 16 bits, so 0x12345678 is stored as 78 56 34 12.
void put_long(Byte* bytes, std::size_t at, std::uint32_t value) {
  put_word(bytes, at, value);
  put_word(bytes, at + 2, value >> 16);
}

// Only ASCII letters change; bytes from 0x80 up are compared as they are.
Byte upper(Byte c) {
  return c >= 'a' && c <= 'z' ? static_cast<Byte>(c - 'a' + 'A') : c;
}

// The directory in which the host keeps a file, for flushing a new name in it.
std::string parent_directory(const std::string& path) {
  // "a/b.img" gives "a", "/b.img" gives "/", and "b.img" gives ".".
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

FatWriter::FatWriter(HostFiles& files, std::string path)
    : host_files(files), image_path(std::move(path)) {}

FatWriter::~FatWriter() {
  // finish() clears the handles and record_used as it goes, so this second call after an explicit
  // one closes and removes nothing twice.
  finish();
}

// Offsets count from the start of the image, not of the volume, and a read may not pass the
// volume's end.
bool FatWriter::read_at(std::int64_t offset, void* buffer, std::size_t size) {
  HandleSource source(host_files, handle, fat.volume_start + fat.volume_bytes);
  return source.read_at(offset, buffer, size) == 0;
}

bool FatWriter::write_at(std::int64_t offset, const void* buffer, std::size_t size) {
  // Nothing outside the volume is ever written: not the partition table, not a VHD's footer.
  if (offset < fat.volume_start ||
      offset + static_cast<std::int64_t>(size) > fat.volume_start + fat.volume_bytes)
    return false;
  // Reads and writes share one handle and its position, so each access seeks first.
  if (host_files.seek(handle, offset) != offset) return false;
  const auto* in = static_cast<const Byte*>(buffer);
  while (size > 0) {
    const long count = host_files.write(handle, in, size);
    // A count of 0 is a failure as well; otherwise the loop would never end.
    if (count <= 0) return false;
    in += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

// This flush separates the steps of commit(): what must be on the disk first is written and
// flushed before the next step starts.
bool FatWriter::sync_image() {
  return host_files.sync(handle) == 0;
}

FatWriterOpen FatWriter::open() {
  // The handle is opened for reading and writing at once, because the same one serves the lock,
  // the volume search and the later changes.
  handle = host_files.open(image_path, O_RDWR, 0);
  if (handle < 0) {
    failure = image_path + ": cannot be opened for writing: " + std::strerror(errno);
    return FatWriterOpen::unreadable;
  }
  // The lock comes before the first read, so that the FAT loaded below is not changed behind this
  // run by a program that honours the lock.
  if (host_files.lock_image(handle) != 0) {
    // errno is examined, and the message built, before close() can change it.
    const bool held = errno == EAGAIN || errno == EACCES;
    failure = held ? image_path +
                         ": the image is in use by another program (an emulator running with "
                         "it?); nothing was changed"
                   : image_path + ": cannot be locked: " + std::strerror(errno);
    host_files.close(handle);
    // Cleared so that finish() does not close the handle again. The failures further down leave
    // the handle open, and finish() closes it.
    handle = -1;
    return held ? FatWriterOpen::locked : FatWriterOpen::unreadable;
  }
  FileStatus status;
  if (host_files.handle_status(handle, status) != 0) {
    failure = image_path + ": cannot be read: " + std::strerror(errno);
    return FatWriterOpen::unreadable;
  }
  HandleSource source(host_files, handle, status.size);
  // Fills fat, from which all later offsets and bounds are computed; read_at() and write_at() mean
  // nothing before this.
  switch (find_fat_volume(source, fat)) {
    case FatSearch::found:
      break;
    case FatSearch::not_fat:
      failure = image_path + ": no FAT file system in the image";
      return FatWriterOpen::not_fixed_disk;
    case FatSearch::unreadable:
      failure = image_path + ": cannot be read";
      return FatWriterOpen::unreadable;
  }
  if (!fat.has_parameter_block || fat.media != FixedDiskMedia) {
    failure = image_path + ": a diskette image, which is never written";
    return FatWriterOpen::not_fixed_disk;
  }
  Byte boot[512];
  // Only the first FAT copy is loaded. write_fat() later writes the marked sectors to all copies.
  table = std::make_unique<FatTable>(fat);
  if (!read_at(fat.volume_start, boot, sizeof boot) ||
      !read_at(fat.fat_offset(0), table->bytes().data(), table->bytes().size())) {
    failure = image_path + ": cannot be read";
    return FatWriterOpen::unreadable;
  }
  // The serial number lies 28 bytes further on in a FAT32 boot sector. It ties a record to this
  // volume.
  volume_serial = long_at(boot, fat.type == FatType::fat32 ? 67 : 39);
  // Indexed by cluster number; numbers start at 2, hence two more elements than there are
  // clusters.
  reserved.assign(std::size_t{fat.cluster_count} + 2, false);

  // The record of a run that ended in the middle of a change.
  const std::string record_path = inflight_record_path(image_path);
  const int record = host_files.open(record_path, O_RDONLY, 0);
  // A missing record is the normal case. Any other error stops the run, since leftovers might
  // exist that cannot be seen.
  if (record < 0 && errno != ENOENT) {
    failure = record_path + ": cannot be read: " + std::strerror(errno);
    return FatWriterOpen::tidy_failed;
  }
  if (record >= 0) {
    std::vector<Byte> bytes;
    Byte buffer[4096];
    // Declared outside the loop so that the end of the file (0) and a read error (negative) can be
    // told apart after it.
    long count;
    while ((count = host_files.read(record, buffer, sizeof buffer)) > 0)
      bytes.insert(bytes.end(), buffer, buffer + count);
    host_files.close(record);
    if (count < 0) {
      failure = record_path + ": cannot be read: " + std::strerror(errno);
      return FatWriterOpen::tidy_failed;
    }
    InflightRecord leftover;
    // A record cut short names nothing: it was being written when the run ended, before any
    // change it would have named. One made for another volume is not this run's to apply.
    if (decode_inflight_record(bytes, leftover) && leftover.volume_serial == volume_serial &&
        leftover.volume_start == static_cast<std::uint64_t>(fat.volume_start) &&
        leftover.cluster_count == fat.cluster_count) {
      // The free count is written anew after tidying, because the interrupted run may have left it
      // marked as unknown.
      if (!tidy(leftover) || !write_free_count(true)) {
        broken = true;
        failure = image_path + ": the leftovers of an interrupted run cannot be freed";
        return FatWriterOpen::tidy_failed;
      }
    }
    // Set whether or not the record was applied, so that finish() removes the file.
    record_used = true;
  }
  return FatWriterOpen::opened;
}

// Image offset of a directory slot. With 32-byte entries and 2048-byte clusters, slot 70 is at
// byte 2240: the second cluster, 192 bytes in. The slot must lie within directory.clusters.
std::int64_t FatWriter::slot_offset(const Directory& directory, std::uint32_t slot) const {
  const std::int64_t at = std::int64_t{slot} * static_cast<std::int64_t>(FatEntryBytes);
  if (directory.fixed_root) return fat.root_offset() + at;
  const std::int64_t cluster_bytes = fat.cluster_bytes();
  return fat.cluster_offset(directory.clusters[static_cast<std::size_t>(at / cluster_bytes)]) +
         at % cluster_bytes;
}

// Follows a chain until a value that is no cluster, or one already passed: a damaged chain 5, 6, 5
// gives 5, 6 instead of looping. A first that is no cluster gives an empty list.
std::vector<std::uint32_t> FatWriter::chain_of(std::uint32_t first) const {
  std::vector<std::uint32_t> clusters;
  std::vector<bool> passed(std::size_t{fat.cluster_count} + 2, false);
  for (std::uint32_t cluster = first; fat.is_cluster(cluster) && !passed[cluster];
       cluster = table->get(cluster)) {
    passed[cluster] = true;
    clusters.push_back(cluster);
  }
  return clusters;
}

bool FatWriter::read_directory(std::uint32_t first_cluster, Directory& directory) {
  directory = {};
  // Cluster 0 stands for the root. FAT12 and FAT16 keep it in a fixed area outside the clusters;
  // on FAT32 it is an ordinary chain from root_cluster.
  if (first_cluster == 0 && fat.type != FatType::fat32) {
    directory.fixed_root = true;
    directory.bytes.resize(std::size_t{fat.root_entries} * FatEntryBytes);
    return read_at(fat.root_offset(), directory.bytes.data(), directory.bytes.size());
  }
  directory.clusters = chain_of(first_cluster == 0 ? fat.root_cluster : first_cluster);
  // A directory has at least one cluster, so an empty chain means a damaged volume.
  if (directory.clusters.empty()) return false;
  directory.bytes.resize(directory.clusters.size() * fat.cluster_bytes());
  for (std::size_t n = 0; n < directory.clusters.size(); ++n)
    if (!read_at(fat.cluster_offset(directory.clusters[n]),
                 directory.bytes.data() + n * fat.cluster_bytes(), fat.cluster_bytes()))
      return false;
  return true;
}

bool FatWriter::find_entry(const Directory& directory, const Byte name[ShortNameBytes],
                           Found& found) {
  for (std::size_t at = 0; at + FatEntryBytes <= directory.bytes.size(); at += FatEntryBytes) {
    const Byte* raw = directory.bytes.data() + at;
    FatEntry entry;
    const FatSlot slot = decode_fat_entry(raw, fat.type, entry);
    // No slot after the end mark is in use, so the search can stop.
    if (slot == FatSlot::end) break;
    if (slot == FatSlot::skip) continue;
    bool same = true;
    // Compares the raw 11-byte name, both sides in capitals, so an entry stored in small letters
    // is still found.
    for (std::size_t i = 0; i < ShortNameBytes && same; ++i) same = upper(raw[i]) == upper(name[i]);
    if (!same) continue;
    found.slot = static_cast<std::uint32_t>(at / FatEntryBytes);
    found.is_directory = entry.is_directory();
    found.first_cluster = entry.first_cluster;
    return true;
  }
  return false;
}

// Walks from the root, reading one directory per component; an empty path gives the root itself.
// The directory is usable only when the result is done.
FatWrite FatWriter::resolve(const VolumePath& path, Directory& directory) {
  if (!read_directory(0, directory)) return FatWrite::host_failure;
  for (const std::string& component : path) {
    Byte name[ShortNameBytes];
    Found found;
    // The order matters: short_name_bytes() fills name before find_entry() reads it, and found is
    // set only when find_entry() succeeds.
    if (!short_name_bytes(component, name) || !find_entry(directory, name, found) ||
        !found.is_directory || !fat.is_cluster(found.first_cluster))
      return FatWrite::not_found;
    if (!read_directory(found.first_cluster, directory)) return FatWrite::host_failure;
  }
  return FatWrite::done;
}

// Takes the first slot that was never used (0x00) or was deleted (0xE5). Being the first, it
// cannot lie beyond the end mark, where a new entry would not be seen.
bool FatWriter::free_slot(const Directory& directory, std::uint32_t& slot) {
  for (std::size_t at = 0; at + FatEntryBytes <= directory.bytes.size(); at += FatEntryBytes) {
    const Byte first = directory.bytes[at];
    if (first == 0x00 || first == 0xE5) {
      slot = static_cast<std::uint32_t>(at / FatEntryBytes);
      return true;
    }
  }
  return false;
}

// Reserves a cluster in memory only; the FAT is not changed until commit(). Returns 0, which is
// never a data cluster, when none is left.
std::uint32_t FatWriter::allocate() {
  for (std::uint32_t step = 0; step < fat.cluster_count; ++step) {
    // Searches from next_free and wraps around. With 10 clusters and next_free 5, steps 0 to 6 try
    // 5 to 11 and step 7 tries 2.
    const std::uint32_t cluster = 2 + (next_free - 2 + step) % fat.cluster_count;
    // A cluster held by another pending file still reads as free in the table, so both tests are
    // needed.
    if (table->get(cluster) == 0 && !reserved[cluster]) {
      reserved[cluster] = true;
      next_free = cluster + 1 < fat.cluster_count + 2 ? cluster + 1 : 2;
      return cluster;
    }
  }
  return 0;
}

// Drops the reservations and empties the place for reuse. The FAT is untouched: clusters of a
// committed file stay taken by their entries, those of a discarded one are free again.
void FatWriter::release(Pending& file) {
  for (std::uint32_t cluster : file.clusters) reserved[cluster] = false;
  file = Pending{};
}

// Checks name and place early, so that a hopeless file fails before its data is written. commit()
// looks again, because other commits may have changed the directory meanwhile.
FatWriter::Created FatWriter::create_pending(const VolumePath& directory, std::string_view name) {
  Created created;
  if (broken || !table) return created;
  Pending file;
  if (!short_name_bytes(name, file.name)) {
    created.result = FatWrite::bad_name;
    return created;
  }
  Directory place;
  created.result = resolve(directory, place);
  if (created.result != FatWrite::done) return created;
  Found found;
  std::uint32_t slot;
  if (find_entry(place, file.name, found)) {
    if (found.is_directory) {
      created.result = FatWrite::not_found;
      return created;
    }
  } else if (place.fixed_root && !free_slot(place, slot)) {
    // Only the fixed root can be full here; other directories grow by a cluster in commit().
    created.result = FatWrite::directory_full;
    return created;
  }
  file.open = true;
  file.directory = directory;
  // Places of finished files are used again, so a number is good only until its file is committed
  // or discarded.
  std::size_t index = 0;
  while (index < pendings.size() && pendings[index].open) ++index;
  if (index == pendings.size()) pendings.emplace_back();
  pendings[index] = std::move(file);
  created.pending = static_cast<int>(index);
  return created;
}

// Expects bytes to hold cluster_count whole clusters. All are reserved before any is written; on
// failure they stay in file.clusters, from where release() gives them back.
FatWrite FatWriter::write_clusters(Pending& file, const Byte* bytes, std::size_t cluster_count) {
  const std::size_t first = file.clusters.size();
  for (std::size_t n = 0; n < cluster_count; ++n) {
    const std::uint32_t cluster = allocate();
    if (cluster == 0) return FatWrite::disk_full;
    file.clusters.push_back(cluster);
  }
  // Clusters that follow each other on the disk are written at once.
  const std::size_t cluster_bytes = fat.cluster_bytes();
  for (std::size_t n = first; n < file.clusters.size();) {
    // Clusters 5, 6, 7, 9 are written as a run of three and a run of one.
    std::size_t run = 1;
    while (n + run < file.clusters.size() && file.clusters[n + run] == file.clusters[n] + run)
      ++run;
    if (!write_at(fat.cluster_offset(file.clusters[n]), bytes + (n - first) * cluster_bytes,
                  run * cluster_bytes))
      return FatWrite::host_failure;
    n += run;
  }
  return FatWrite::done;
}

FatWrite FatWriter::write(int pending, const void* data, std::size_t size) {
  if (pending < 0 || static_cast<std::size_t>(pending) >= pendings.size() ||
      !pendings[static_cast<std::size_t>(pending)].open)
    return FatWrite::host_failure;
  Pending& file = pendings[static_cast<std::size_t>(pending)];
  if (broken) file.failed = FatWrite::host_failure;
  // The first failure sticks: later writes return it, and commit() reports it.
  if (file.failed != FatWrite::done) return file.failed;
  // A FAT file holds less than 4 GiB.
  if (size > 0xFFFFFFFFu - file.size) return file.failed = FatWrite::disk_full;
  const auto* in = static_cast<const Byte*>(data);
  // Data gathers in tail, so callers may write pieces of any size while the image gets whole
  // clusters.
  file.tail.insert(file.tail.end(), in, in + size);
  file.size += size;
  const std::size_t cluster_bytes = fat.cluster_bytes();
  // The larger of the two limits keeps whole at 1 or more. With 4096-byte clusters a tail of 70000
  // bytes writes 17 clusters, 69632 bytes, and keeps 368.
  if (file.tail.size() >= std::max(WriteAheadBytes, cluster_bytes)) {
    const std::size_t whole = file.tail.size() / cluster_bytes;
    const FatWrite written = write_clusters(file, file.tail.data(), whole);
    if (written != FatWrite::done) return file.failed = written;
    file.tail.erase(file.tail.begin(),
                    file.tail.begin() + static_cast<std::ptrdiff_t>(whole * cluster_bytes));
  }
  return FatWrite::done;
}

void FatWriter::set_time(int pending, FileTime time) {
  if (pending < 0 || static_cast<std::size_t>(pending) >= pendings.size()) return;
  Pending& file = pendings[static_cast<std::size_t>(pending)];
  // Without this flag commit() takes the current time.
  file.has_time = true;
  file.time = time;
}

void FatWriter::set_stamp(int pending, FatStamp stamp) {
  if (pending < 0 || static_cast<std::size_t>(pending) >= pendings.size()) return;
  // A stamp holds the finished date and time words and wins over set_time().
  pendings[static_cast<std::size_t>(pending)].stamp = stamp;
}

void FatWriter::discard(int pending) {
  if (pending < 0 || static_cast<std::size_t>(pending) >= pendings.size()) return;
  // Data already written stays in the image, in clusters the FAT shows as free.
  release(pendings[static_cast<std::size_t>(pending)]);
}

bool FatWriter::write_fat() {
  const std::set<std::uint32_t>& sectors = table->marked_sectors();
  const std::uint32_t sector_bytes = fat.sector_bytes;
  // Brings the marked sectors to each FAT copy in turn, then flushes.
  for (std::uint32_t copy = 0; copy < fat.fat_count; ++copy) {
    for (auto at = sectors.begin(); at != sectors.end();) {
      const std::uint32_t first = *at;
      std::uint32_t count = 1;
      // Neighbouring sectors go out in one write: 3, 4, 5, 9 make two.
      for (++at; at != sectors.end() && *at == first + count; ++at) ++count;
      if (!write_at(fat.fat_offset(copy) + std::int64_t{first} * sector_bytes,
                    table->bytes().data() + std::size_t{first} * sector_bytes,
                    std::size_t{count} * sector_bytes))
        return false;
    }
  }
  if (!sync_image()) return false;
  // Cleared only after the flush, so a failed write does not lose track of what is still to be
  // written.
  table->clear_marks();
  return true;
}

bool FatWriter::write_record(const InflightRecord& record) {
  const std::string path = inflight_record_path(image_path);
  bool created = false;
  if (record_handle < 0) {
    // O_EXCL tells a new file from an existing one: only a new one needs its directory flushed. An
    // existing record is opened and written over.
    record_handle = host_files.open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
    created = record_handle >= 0;
    if (record_handle < 0 && errno == EEXIST) record_handle = host_files.open(path, O_RDWR, 0);
    if (record_handle < 0) return false;
  }
  // Set before the first byte is written, so that finish() also removes a record whose writing
  // failed.
  record_used = true;
  const std::vector<Byte> bytes = encode_inflight_record(record);
  if (host_files.seek(record_handle, 0) != 0) return false;
  for (std::size_t done = 0; done < bytes.size();) {
    const long count = host_files.write(record_handle, bytes.data() + done, bytes.size() - done);
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  // The record must be on the disk before the changes it names, or an interruption could leave
  // clusters that nobody knows to free.
  if (host_files.sync(record_handle) != 0) return false;
  if (!created) return true;
  // A new file lasts only once the directory that names it is flushed too.
  const int directory = host_files.open(parent_directory(path), O_RDONLY | O_DIRECTORY, 0);
  if (directory < 0) return false;
  const bool flushed = host_files.sync(directory) == 0;
  host_files.close(directory);
  return flushed;
}

// Marks the clusters reachable from the root through directory entries and chains. False when a
// directory cannot be read; then no cluster may be judged unused.
bool FatWriter::mark_referenced(std::vector<bool>& referenced) {
  referenced.assign(std::size_t{fat.cluster_count} + 2, false);
  auto mark_chain = [&](std::uint32_t first) {
    // Stopping at a marked cluster ends loops too, and what follows it was marked already.
    for (std::uint32_t cluster = first; fat.is_cluster(cluster) && !referenced[cluster];
         cluster = table->get(cluster))
      referenced[cluster] = true;
  };
  std::vector<std::uint32_t> to_read = {0};
  // No directory entry names the FAT32 root, so its chain is marked here.
  if (fat.type == FatType::fat32) mark_chain(fat.root_cluster);
  // Keeps a directory from being read twice, which "." and ".." entries would otherwise cause
  // without end.
  std::vector<bool> read(std::size_t{fat.cluster_count} + 2, false);
  while (!to_read.empty()) {
    const std::uint32_t first = to_read.back();
    to_read.pop_back();
    Directory directory;
    if (!read_directory(first, directory)) return false;
    for (std::size_t at = 0; at + FatEntryBytes <= directory.bytes.size(); at += FatEntryBytes) {
      FatEntry entry;
      const FatSlot slot = decode_fat_entry(directory.bytes.data() + at, fat.type, entry);
      if (slot == FatSlot::end) break;
      if (slot == FatSlot::skip || !fat.is_cluster(entry.first_cluster)) continue;
      mark_chain(entry.first_cluster);
      if (entry.is_directory() && !read[entry.first_cluster]) {
        read[entry.first_cluster] = true;
        to_read.push_back(entry.first_cluster);
      }
    }
  }
  return true;
}

// Frees those clusters of the record that nothing refers to. Serves both the start after an
// interrupted run and a commit that failed halfway. Changes made only in memory are dropped by the
// reload.
bool FatWriter::tidy(const InflightRecord& record) {
  // The FAT as the disk has it now, whatever this run believed.
  table->clear_marks();
  if (!read_at(fat.fat_offset(0), table->bytes().data(), table->bytes().size())) return false;
  record_used = true;
  // A directory's last cluster whose link to the new one is not the same in every copy, or is
  // neither that link nor an end, was being changed: it goes back to ending the directory.
  if (fat.is_cluster(record.grown_from)) {
    // Suppose cluster 8 was being linked to 20, and the first copy says 20 while the second says
    // end. That is not settled, so 8 becomes the end again and 20, now unreferenced, is freed
    // below.
    const std::uint32_t value = table->get(record.grown_from);
    bool settled = value == record.grown_by || table->ends_chain(value);
    FatTable copy(fat);
    for (std::uint32_t n = 1; n < fat.fat_count && settled; ++n) {
      if (!read_at(fat.fat_offset(n), copy.bytes().data(), copy.bytes().size())) return false;
      settled = copy.get(record.grown_from) == value;
    }
    if (!settled) table->set(record.grown_from, table->end_mark());
  }
  std::vector<bool> referenced;
  // Must follow the repair of the link, which decides whether grown_by is still part of the
  // directory.
  if (!mark_referenced(referenced)) return false;
  // The record names both the old and the new chain; the directory entry on the disk decides which
  // one is referenced and kept.
  std::vector<std::uint32_t> named = record.clusters;
  named.push_back(record.grown_by);
  for (std::uint32_t cluster : named) {
    if (!fat.is_cluster(cluster) || referenced[cluster]) continue;
    // Written to every copy even when the first already says free: the others may not.
    table->set(cluster, 0);
  }
  return write_fat();
}

bool FatWriter::write_free_count(bool known) {
  // Only FAT32 keeps a free count on the disk; elsewhere there is nothing to do, which counts as
  // success.
  if (fat.type != FatType::fat32 || fat.info_sector == 0) return true;
  Byte sector[512];
  const std::int64_t at = fat.volume_start + std::int64_t{fat.info_sector} * fat.sector_bytes;
  if (!read_at(at, sector, sizeof sector)) return false;
  // Only a sector that is the free-cluster record is changed.
  if (long_at(sector, 0) != 0x41615252 || long_at(sector, 484) != 0x61417272) return true;
  // All ones mean that the count is not known. commit() writes that before its first FAT change
  // and finish() puts the real count back, so an interruption leaves no wrong number.
  put_long(sector, 488, known ? table->free_count() : 0xFFFFFFFF);
  put_long(sector, 492, 0xFFFFFFFF);  // no hint where to look for a free cluster
  if (!write_at(at, sector, sizeof sector) || !sync_image()) return false;
  // Remembered so that only the first commit has to write the unknown mark.
  count_unknown = !known;
  return true;
}

FatWrite FatWriter::commit(int pending) {
  if (pending < 0 || static_cast<std::size_t>(pending) >= pendings.size() ||
      !pendings[static_cast<std::size_t>(pending)].open)
    return FatWrite::host_failure;
  Pending& file = pendings[static_cast<std::size_t>(pending)];
  if (broken) file.failed = FatWrite::host_failure;
  if (file.failed == FatWrite::done && !file.tail.empty()) {
    // Rounds up to whole clusters: 5000 bytes with 4096-byte clusters make 2, the rest filled with
    // zeros. file.size keeps the true 5000.
    const std::size_t whole = (file.tail.size() + fat.cluster_bytes() - 1) / fat.cluster_bytes();
    file.tail.resize(whole * fat.cluster_bytes(), 0);
    file.failed = write_clusters(file, file.tail.data(), whole);
  }
  if (file.failed != FatWrite::done) {
    // Copied first, because release() resets the file with its result.
    const FatWrite failed = file.failed;
    release(file);
    return failed;
  }
  if (!file.has_time) file.time = {static_cast<std::int64_t>(std::time(nullptr)), 0};

  // Where the entry goes: the file's own slot, a free one, or a new cluster of the directory.
  Directory place;
  FatWrite found_place = resolve(file.directory, place);
  Found found;
  const bool replacing = found_place == FatWrite::done && find_entry(place, file.name, found);
  if (replacing && found.is_directory) found_place = FatWrite::not_found;
  std::uint32_t slot = replacing ? found.slot : 0;
  InflightRecord record;
  if (found_place == FatWrite::done && !replacing && !free_slot(place, slot)) {
    if (place.fixed_root) {
      found_place = FatWrite::directory_full;
    } else {
      // The directory is full, so it is to grow by a cluster linked behind its last one.
      record.grown_from = place.clusters.back();
      record.grown_by = allocate();
      if (record.grown_by == 0) found_place = FatWrite::disk_full;
      // The first slot of the new cluster: a directory of 2048 bytes ends at slot 63, so this is
      // 64. place itself is extended only after the link is on the disk.
      slot = static_cast<std::uint32_t>(place.bytes.size() / FatEntryBytes);
    }
  }
  if (found_place != FatWrite::done) {
    if (record.grown_by != 0) reserved[record.grown_by] = false;
    release(file);
    return found_place;
  }
  // Taken before the table changes. These clusters stay in use until the new entry is on the disk.
  const std::vector<std::uint32_t> old_chain =
      replacing ? chain_of(found.first_cluster) : std::vector<std::uint32_t>{};
  record.volume_serial = volume_serial;
  record.volume_start = static_cast<std::uint64_t>(fat.volume_start);
  record.cluster_count = fat.cluster_count;
  record.clusters = file.clusters;
  // An interruption before the switch leaves the new clusters unreferenced, one after it the old;
  // the record names both, so either can be freed.
  record.clusters.insert(record.clusters.end(), old_chain.begin(), old_chain.end());
  // A new directory cluster must read as unused slots, not as whatever the cluster held before.
  const std::vector<Byte> zeros(record.grown_by != 0 ? fat.cluster_bytes() : 0, 0);

  // Until the FAT is touched, a failure leaves nothing to set right: the data lies in clusters
  // that are free on the disk.
  auto give_back = [&](FatWrite result) {
    if (record.grown_by != 0) reserved[record.grown_by] = false;
    release(file);
    return result;
  };
  if (!write_record(record)) return give_back(FatWrite::host_failure);
  if (record.grown_by != 0 &&
      !write_at(fat.cluster_offset(record.grown_by), zeros.data(), zeros.size()))
    return give_back(FatWrite::host_failure);
  // File data and the zeroed cluster reach the disk before any FAT entry leads to them.
  if (!sync_image()) return give_back(FatWrite::host_failure);
  if (!count_unknown && !write_free_count(false)) return give_back(FatWrite::host_failure);

  // From here a failure may leave the FAT between two states; the record says what to free.
  auto undo = [&](FatWrite result) {
    // When even tidying fails, the state of the FAT is unknown, and the writer refuses further
    // work.
    if (!tidy(record)) broken = true;
    return give_back(result);
  };
  // Clusters 5, 6, 9 become 5 to 6, 6 to 9, and 9 the end mark. No directory entry points at the
  // chain yet, so the old file still stands.
  for (std::size_t n = 0; n < file.clusters.size(); ++n)
    table->set(file.clusters[n],
               n + 1 < file.clusters.size() ? file.clusters[n + 1] : table->end_mark());
  if (record.grown_by != 0) table->set(record.grown_by, table->end_mark());
  if (!write_fat()) return undo(FatWrite::host_failure);
  // The link is a second, separate write: the new cluster already ends a chain on the disk before
  // the directory leads to it.
  if (record.grown_by != 0) {
    table->set(record.grown_from, record.grown_by);
    if (!write_fat()) return undo(FatWrite::host_failure);
    // slot_offset() and the entry below need the grown directory.
    place.clusters.push_back(record.grown_by);
    place.bytes.resize(place.bytes.size() + fat.cluster_bytes(), 0);
  }

  // The switch: one sector of the directory, holding the whole entry.
  const std::size_t entry_at = std::size_t{slot} * FatEntryBytes;
  // Taken after the resize above, which may move the bytes.
  Byte* raw = place.bytes.data() + entry_at;
  std::uint16_t date, time;
  fat_date_time(file.time, date, time);
  if (file.stamp) {
    date = file.stamp->date;
    time = file.stamp->time;
  }
  // An empty file has no clusters and stores 0 as its first.
  const std::uint32_t first = file.clusters.empty() ? 0 : file.clusters.front();
  // A replaced entry keeps its name bytes and its other attribute bits.
  if (!replacing) {
    std::memset(raw, 0, FatEntryBytes);
    std::memcpy(raw, file.name, ShortNameBytes);
  }
  // A replaced file is a new file under the old name: created and last read when it was made.
  raw[11] = static_cast<Byte>(raw[11] | FatArchive);
  raw[13] = 0;
  put_word(raw, 14, time);
  put_word(raw, 16, date);
  put_word(raw, 18, date);
  // The high half of the first cluster exists only on FAT32; elsewhere these two bytes are left
  // alone.
  if (fat.type == FatType::fat32) put_word(raw, 20, first >> 16);
  put_word(raw, 22, time);
  put_word(raw, 24, date);
  put_word(raw, 26, first & 0xFFFF);
  put_long(raw, 28, static_cast<std::uint32_t>(file.size));
  const std::int64_t entry_offset = slot_offset(place, slot);
  // Rounds down to the sector that holds the entry. Slot 20 with 512-byte sectors starts at byte
  // 640 of the directory, 128 into its sector, so the write takes bytes 512 to 1023.
  const std::int64_t sector_offset =
      entry_offset - (entry_offset - fat.volume_start) % fat.sector_bytes;
  const std::size_t sector_in_bytes =
      entry_at - static_cast<std::size_t>(entry_offset - sector_offset);
  if (!write_at(sector_offset, place.bytes.data() + sector_in_bytes, fat.sector_bytes) ||
      !sync_image())
    return undo(FatWrite::host_failure);

  // The new file is in place; the old chain is only a leftover now.
  for (std::uint32_t cluster : old_chain) table->set(cluster, 0);
  // The result stays done even if this fails, because the directory already shows the new file.
  // Only a failed tidy() as well makes the writer unusable.
  if (!old_chain.empty() && !write_fat() && !tidy(record)) broken = true;
  // Moves the search start back, so that the freed clusters are found again first.
  for (std::uint32_t cluster : old_chain)
    if (cluster < next_free) next_free = cluster;
  // Drops only the reservations; the new chain is now held by its FAT entries.
  give_back(FatWrite::done);
  return FatWrite::done;
}

bool FatWriter::finish() {
  // Files not committed by now are given up.
  for (Pending& file : pendings) release(file);
  // A broken writer leaves the free count unknown and the record in place, for the next open() to
  // tidy.
  bool sound = !broken;
  if (handle >= 0 && !broken && count_unknown) sound = write_free_count(true);
  if (record_handle >= 0) {
    host_files.close(record_handle);
    record_handle = -1;
  }
  // The record names nothing in flight once the free count is right again; a record that is
  // left because this fails is harmless, since its clusters are in use or free.
  if (record_used && sound) host_files.remove(inflight_record_path(image_path));
  record_used = false;
  if (handle >= 0) {
    // A failing close may report a late write error, so it counts against the result.
    if (host_files.close(handle) != 0) sound = false;
    handle = -1;
  }
  return sound;
}
