#include "disk/fat/fat_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "disk/fat/fat_entry.h"
#include "disk/fat/fat_fields.h"
#include "platform/deferred_endings.h"
#include "platform/open_holders.h"

namespace {

// Data is written to the image in pieces of about this many bytes, whole clusters each.
constexpr std::size_t WriteAheadBytes = 64 * 1024;

// What the record's name adds to the image's.
constexpr char RecordSuffix[] = ".libgraft-inflight";

// A device's length, which its status does not give: found by reading single bytes, doubling
// and then halving.
std::int64_t probe_length(HostFiles& files, FileHandle handle) {
  auto exists = [&](std::int64_t offset) {
    Byte byte;
    return files.seek(handle, offset) == offset && files.read(handle, &byte, 1) == 1;
  };
  if (!exists(0)) return 0;
  std::int64_t known = 1, beyond = 512;
  while (exists(beyond - 1)) {
    known = beyond;
    if (beyond > (std::int64_t{1} << 50)) return known;
    beyond *= 2;
  }
  while (beyond - known > 1) {
    const std::int64_t middle = known + (beyond - known) / 2;
    if (exists(middle - 1))
      known = middle;
    else
      beyond = middle;
  }
  return known;
}

// A path's components in capitals, as the directories read are kept.
std::string path_key(const VolumePath& path) {
  std::string key;
  for (const std::string& component : path) {
    key += '\\';
    for (char c : component) key += ascii_upper(c);
  }
  return key;
}

// The serial number as DOS shows it: "1234-ABCD".
std::string serial_text(std::uint32_t serial) {
  char text[10];
  std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
  return text;
}

}  // namespace

// The image as far as the volume goes: reads anywhere, writes only inside the volume, never
// the partition table or a VHD's footer.
class FatWriter::VolumeImage : public WritableImage {
 public:
  explicit VolumeImage(std::shared_ptr<WritableImage> image)
      : whole(std::move(image)), writable_from(0), writable_to(0) {}
  void limit_writes(std::int64_t from, std::int64_t to) {
    writable_from = from;
    writable_to = to;
  }
  int read_at(std::int64_t offset, void* buffer, std::size_t size) override {
    return whole->read_at(offset, buffer, size);
  }
  std::int64_t size() const override { return whole->size(); }
  int write_at(std::int64_t offset, const void* buffer, std::size_t size) override {
    if (offset < writable_from || offset + static_cast<std::int64_t>(size) > writable_to) return -1;
    return whole->write_at(offset, buffer, size);
  }
  int flush() override { return whole->flush(); }
  void flush_ahead() override { whole->flush_ahead(); }
  void release() override { whole->release(); }
  void forget() override { whole->forget(); }

 private:
  std::shared_ptr<WritableImage> whole;
  std::int64_t writable_from;
  std::int64_t writable_to;
};

FatWriter::FatWriter(HostFiles& files, std::string path, FatWriterSettings writer_settings)
    : host_files(files), image_path(std::move(path)), settings(std::move(writer_settings)) {}

FatWriter::~FatWriter() {
  finish();
}

std::vector<std::string> FatWriter::take_notes() {
  std::vector<std::string> taken;
  taken.swap(notes);
  return taken;
}

FatWriterOpen FatWriter::open() {
  FileStatus given;
  const bool device = host_files.status(image_path, given) == 0 && given.is_block_device;
  // A device that is mounted, or that another program holds exclusively, is refused by O_EXCL.
  // Asked before this writer opens it: once it has, the kernel counts this run as a holder.
  const bool alone = !device && opened_by_no_one(image_path);
  handle = host_files.open(image_path, O_RDWR | O_CLOEXEC | (device ? O_EXCL : 0), 0);
  if (!handle.is_open()) {
    if (device && errno == EBUSY) {
      failure =
          image_path + ": the device is mounted or held by another program; nothing was changed";
      return FatWriterOpen::Locked;
    }
    failure = image_path + ": cannot be opened for writing: " + std::strerror(errno);
    return FatWriterOpen::Unreadable;
  }
  if (host_files.lock_image(handle) != 0) {
    const bool held = errno == EAGAIN || errno == EACCES;
    failure = held ? image_path +
                         ": the image is in use by another program (an emulator, or another "
                         "run of libgraft); nothing was changed"
                   : image_path + ": cannot be locked: " + std::strerror(errno);
    finish();
    return held ? FatWriterOpen::Locked : FatWriterOpen::Unreadable;
  }
  FileStatus status;
  if (host_files.handle_status(handle, status) != 0) {
    failure = image_path + ": cannot be read: " + std::strerror(errno);
    return FatWriterOpen::Unreadable;
  }
  image_device = status.device;
  image_node = status.node;
  has_image_file = true;
  kernel_tells = !device;
  auto whole = std::make_shared<HostWritableImage>(
      host_files, handle, device ? probe_length(host_files, handle) : status.size);
  return open_volume(std::make_shared<VolumeImage>(std::move(whole)), alone);
}

FatWriterOpen FatWriter::open(std::shared_ptr<WritableImage> served) {
  // A served image's own file, when it is one, is where other holders are looked for (its
  // server, which holds it for this run, left out); a disk on a server has none.
  FileStatus status;
  if (host_files.status(image_path, status) == 0 && status.is_regular) {
    image_device = status.device;
    image_node = status.node;
    has_image_file = true;
  }
  return open_volume(std::make_shared<VolumeImage>(std::move(served)), false);
}

FatWriterOpen FatWriter::open_volume(std::shared_ptr<VolumeImage> volume, bool alone) {
  switch (find_fat_volume(*volume, fat)) {
    case FatSearch::Found:
      break;
    case FatSearch::NotFat:
      failure = image_path + ": no FAT file system in the image";
      return FatWriterOpen::NotFixedDisk;
    case FatSearch::Unreadable:
      failure = image_path + ": cannot be read";
      return FatWriterOpen::Unreadable;
  }
  if (!fat.has_parameter_block || fat.media != BootSector::FixedDiskMedia) {
    failure = image_path + ": a diskette image, which is never written";
    return FatWriterOpen::NotFixedDisk;
  }
  volume->limit_writes(fat.volume_start, fat.volume_start + fat.volume_bytes);
  Byte boot[512];
  if (volume->read_at(fat.volume_start, boot, sizeof boot) != 0) {
    failure = image_path + ": cannot be read";
    return FatWriterOpen::Unreadable;
  }
  volume_serial =
      little_endian_long(boot + (fat.type == FatType::Fat32 ? BootSector::Fat32VolumeSerial
                                                            : BootSector::VolumeSerial));
  image = std::move(volume);
  reading = std::make_shared<CachedImage>(image);
  table = std::make_unique<FatTable>(fat, *image);

  // An image file this writer holds itself is asked about at each look (a watch would cost its
  // end: the kernel waits out a grace period when a watch is closed, up to 20 ms at the end of
  // a run). A served image's file is held by its server, and a device takes no lease, so the
  // kernel cannot say that no one else has them open: who opens them is watched instead, from
  // before the look, so that a program that opens one between the two is still seen at the next.
  if (has_image_file && !kernel_tells) watch = std::make_unique<OpenWatch>(image_path);
  const std::string holder = alone ? std::string() : other_holder();
  if (!holder.empty()) {
    failure = holder + "; nothing was changed";
    return FatWriterOpen::HeldOpen;
  }
  return look_at_record();
}

std::string FatWriter::record_path() const {
  if (!settings.record_directory.empty())
    return settings.record_directory + "/" + settings.record_name +
           (settings.record_name.empty() ? "" : "-") + serial_text(volume_serial) + RecordSuffix;
  // Beside the file itself: a run that names it through a link finds the same record.
  std::string real;
  if (host_files.canonical_path(image_path, real) != 0) real = image_path;
  return real + RecordSuffix;
}

FatWriterOpen FatWriter::look_at_record() {
  const std::string path = record_path();
  const std::string not_a_record =
      path + " is not a record of this image; remove it if no run of libgraft is using the image";
  InflightRecord left;
  switch (read_inflight_record_file(host_files, path, static_cast<unsigned>(::geteuid()), left)) {
    case RecordFound::None:
      break;
    case RecordFound::Torn:
      // Torn while it was written, before any change it would have named.
      host_files.remove(path);
      break;
    case RecordFound::Foreign:
      failure = not_a_record;
      return FatWriterOpen::RecordRefused;
    case RecordFound::Record:
      if (left.volume_serial != volume_serial ||
          left.volume_start != static_cast<std::uint64_t>(fat.volume_start) ||
          left.cluster_count != fat.cluster_count) {
        failure = not_a_record;
        return FatWriterOpen::RecordRefused;
      }
      if (!repair(left)) {
        broken = true;
        failure = image_path + ": the leftovers of an interrupted run cannot be set right";
        return FatWriterOpen::TidyFailed;
      }
      break;
  }
  return record_place_writable() ? FatWriterOpen::Opened : FatWriterOpen::CannotRecord;
}

bool FatWriter::record_place_writable() {
  const std::string path = record_path();
  // The state directory and those above it are made as they are needed, for the user alone.
  const std::string& directory = settings.record_directory;
  for (std::size_t end = directory.find('/', 1); !directory.empty();
       end = directory.find('/', end + 1)) {
    const std::string made = directory.substr(0, end);
    if (host_files.make_directory(made, 0700) != 0 && errno != EEXIST) {
      failure = "cannot write the record of " + image_path + " in " + directory + ": " +
                std::strerror(errno) + " (libgraft keeps a record of each write there)";
      return false;
    }
    if (end == std::string::npos) break;
  }
  // The very file a change will make, made and removed again: nothing else tells for certain
  // (a read-only mount, an immutable directory, another owner).
  const FileHandle probe =
      host_files.open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!probe.is_open()) {
    failure = "cannot write beside " + image_path + ": " + std::strerror(errno) +
              " (libgraft keeps a record of each write there)";
    return false;
  }
  remove_inflight_record_file(host_files, path, probe);
  return true;
}

bool FatWriter::repair(const InflightRecord& record) {
  table->forget();
  if (!references.walk(*image, fat, *table)) return false;
  std::vector<std::uint32_t> named;
  std::vector<std::uint32_t> to_free;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> to_end;  // clusters given their value
  bool matches = true;
  for (const RecordChain& chain : record.chains) {
    const std::vector<std::uint32_t> clusters = clusters_of_chain(chain);
    for (std::size_t n = 0; n < clusters.size(); ++n) {
      const std::uint32_t cluster = clusters[n];
      if (!fat.is_cluster(cluster)) {
        matches = false;
        continue;
      }
      named.push_back(cluster);
      const std::uint32_t value = table->get(cluster);
      const std::uint32_t recorded = n + 1 < clusters.size() ? clusters[n + 1] : 0;
      if (references.referenced(cluster)) {
        // In use: the change got that far, or another program has taken it since. A cluster
        // that the cut left free although the one before it in the chain leads to it (a
        // directory's new cluster, linked in one FAT sector and ended in another that was
        // lost) is given the value the change gave it, and so is the rest of the chain that is
        // still free: a directory's new cluster was zeros on the disk before the link was
        // written, so the directory only grows by an empty cluster.
        if (value == 0 && n > 0 && table->get(clusters[n - 1]) == cluster)
          for (std::size_t m = n; m < clusters.size() && table->get(clusters[m]) == 0; ++m)
            to_end.emplace_back(clusters[m],
                                m + 1 < clusters.size() ? clusters[m + 1] : table->end_mark());
        continue;
      }
      if (value == 0) continue;
      const bool given = recorded != 0 ? value == recorded : table->ends_chain(value);
      if (given)
        to_free.push_back(cluster);
      else
        matches = false;
    }
  }
  if (table->failed()) return false;
  const std::string path = record_path();
  if (!matches) {
    notes.push_back("libgraft: note: removed " + path +
                    ", which no longer matched the image; nothing was changed");
    host_files.remove(path);
    return true;
  }
  for (std::uint32_t cluster : to_free) table->set(cluster, 0);
  for (const auto& [cluster, value] : to_end) table->set(cluster, value);
  // A copy of the FAT that a cut left behind the first is brought in line with it.
  for (std::uint32_t cluster : named) {
    const std::uint32_t value = table->get(cluster);
    for (std::uint32_t copy = 1; copy < fat.fat_count; ++copy) {
      std::uint32_t in_copy = 0;
      if (!table->get_in_copy(copy, cluster, in_copy)) return false;
      if (in_copy != value) table->set(cluster, value);
    }
  }
  if (table->has_changes() && (!table->write_changes() || image->flush() != 0)) return false;
  // The count the interrupted run may have left half-set, counted afresh.
  if (fat.type == FatType::Fat32) {
    const std::uint32_t count = table->count_free();
    if (table->failed() || !write_free_count(count) || image->flush() != 0) return false;
  }
  for (std::uint32_t cluster : to_free) references.remove(cluster);
  host_files.remove(path);
  return true;
}

std::string FatWriter::other_holder() const {
  if (!has_image_file) return "";
  const std::vector<FileHolder> holders =
      processes_holding(image_device, image_node, settings.left_out);
  if (holders.empty()) return "";
  return image_path + " is open in " + holder_phrase(holders.front()) +
         "; close it and run libgraft again";
}

std::string FatWriter::changed_by_other() const {
  return image_path +
         " was changed by another program while libgraft was using it; close that program and "
         "run libgraft again";
}

void FatWriter::stop(const std::string& why) {
  if (!broken) notes.push_back("libgraft: " + why);
  broken = true;
}

bool FatWriter::refresh() {
  if (broken || !table) return false;
  if (!stale) return true;
  // The look through /proc is needed only when another may hold the image: when the kernel does
  // not say that this writer's handle is its only open, or, for a served image or a device,
  // when it was opened since the last look.
  const bool maybe_held =
      kernel_tells ? host_files.sole_open(handle) != 0 : !watch || watch->opened_since();
  const std::string holder = has_image_file && maybe_held ? other_holder() : std::string();
  if (!holder.empty()) {
    stop(holder);
    return false;
  }
  // Whatever was read before the wait may have been changed by another program since: it is
  // read again, and a directory whose bytes are still the same keeps its entries by name.
  image->forget();
  table->forget();
  for (auto& [key, directory] : directories) earlier_directories[key] = std::move(directory);
  directories.clear();
  read_free_count();
  stale = false;
  return true;
}

void FatWriter::read_free_count() {
  free_count.reset();
  if (fat.type != FatType::Fat32 || fat.info_sector == 0) return;
  Byte sector[512];
  const std::int64_t at = fat.volume_start + std::int64_t{fat.info_sector} * fat.sector_bytes;
  if (image->read_at(at, sector, sizeof sector) != 0) return;
  if (little_endian_long(sector + FsInfo::LeadSignature) != FsInfo::Lead ||
      little_endian_long(sector + FsInfo::StructSignature) != FsInfo::Struct)
    return;
  // A hint only: a count the volume cannot have is no count.
  const std::uint32_t count = little_endian_long(sector + FsInfo::FreeCount);
  if (count <= fat.cluster_count) free_count = count;
}

bool FatWriter::write_free_count(std::optional<std::uint32_t> count) {
  if (fat.type != FatType::Fat32 || fat.info_sector == 0) return true;
  Byte sector[512];
  const std::int64_t at = fat.volume_start + std::int64_t{fat.info_sector} * fat.sector_bytes;
  if (image->read_at(at, sector, sizeof sector) != 0) return false;
  // Only a sector that is the free-cluster record is changed.
  if (little_endian_long(sector + FsInfo::LeadSignature) != FsInfo::Lead ||
      little_endian_long(sector + FsInfo::StructSignature) != FsInfo::Struct)
    return true;
  put_little_endian_long(sector + FsInfo::FreeCount, count ? *count : FsInfo::Unknown);
  put_little_endian_long(sector + FsInfo::NextFree, FsInfo::Unknown);  // no hint where to look
  if (image->write_at(at, sector, sizeof sector) != 0) return false;
  free_count = count;
  return true;
}

DirectoryOnDisk* FatWriter::directory_of(const VolumePath& path, FatWrite& result) {
  VolumePath walked;
  DirectoryOnDisk* directory = nullptr;
  for (std::size_t depth = 0; depth <= path.size(); ++depth) {
    if (depth > 0) walked.push_back(path[depth - 1]);
    const std::string key = path_key(walked);
    const auto held = directories.find(key);
    if (held != directories.end()) {
      directory = &held->second;
      continue;
    }
    std::uint32_t first = 0;
    if (depth > 0) {
      Byte name[ShortNameBytes];
      std::optional<FatFound> found;
      if (short_name_bytes(path[depth - 1], name)) found = directory->find(name);
      if (!found || !found->is_directory || !fat.is_cluster(found->first_cluster)) {
        result = FatWrite::NotFound;
        return nullptr;
      }
      first = found->first_cluster;
    }
    const auto earlier = earlier_directories.find(key);
    if (earlier != earlier_directories.end() &&
        directory_unchanged(*image, fat, *table, first, earlier->second, compare_scratch)) {
      // Read again after a wait and found as it was: it keeps its entries by name.
      directory = &(directories[key] = std::move(earlier->second));
      earlier_directories.erase(earlier);
      continue;
    }
    DirectoryOnDisk read;
    if (!read_directory_bytes(*image, fat, *table, first, read)) {
      result = FatWrite::HostFailure;
      return nullptr;
    }
    if (earlier == earlier_directories.end()) {
      index_directory(fat, read);
    } else {
      // Changed during the wait: only the slots that changed are indexed anew.
      reindex_directory(fat, earlier->second, read);
      earlier_directories.erase(earlier);
    }
    directory = &(directories[key] = std::move(read));
  }
  result = FatWrite::Done;
  return directory;
}

std::uint32_t FatWriter::allocate() {
  for (std::uint32_t step = 0; step < fat.cluster_count; ++step) {
    const std::uint32_t cluster = 2 + (next_free - 2 + step) % fat.cluster_count;
    if (reserved.count(cluster) != 0 || table->get(cluster) != 0) continue;
    if (table->failed()) return 0;
    reserved.insert(cluster);
    next_free = cluster + 1 < fat.cluster_count + 2 ? cluster + 1 : 2;
    return cluster;
  }
  return 0;
}

void FatWriter::release(Pending& file) {
  for (std::uint32_t cluster : file.clusters) reserved.erase(cluster);
  file = Pending{};
}

FatWriter::Created FatWriter::create_pending(const VolumePath& directory, std::string_view name) {
  Created created;
  if (!table) return created;
  if (!refresh()) {
    created.result = broken ? FatWrite::Stopped : FatWrite::HostFailure;
    return created;
  }
  Pending file;
  if (!short_name_bytes(name, file.name)) {
    created.result = FatWrite::BadName;
    return created;
  }
  DirectoryOnDisk* place = directory_of(directory, created.result);
  if (place == nullptr) return created;
  std::uint32_t slot;
  if (const std::optional<FatFound> found = place->find(file.name)) {
    if (found->is_directory) {
      created.result = FatWrite::NotFound;
      return created;
    }
  } else if (place->fixed_root && !place->free_slot(slot)) {
    created.result = FatWrite::DirectoryFull;
    return created;
  }
  file.open = true;
  file.directory = directory;
  std::size_t index = 0;
  while (index < pendings.size() && pendings[index].open) ++index;
  if (index == pendings.size()) pendings.emplace_back();
  pendings[index] = std::move(file);
  created.pending = static_cast<int>(index);
  return created;
}

FatWrite FatWriter::write_clusters(Pending& file, const Byte* bytes, std::size_t cluster_count) {
  const std::size_t first = file.clusters.size();
  for (std::size_t n = 0; n < cluster_count; ++n) {
    const std::uint32_t cluster = allocate();
    if (cluster == 0) return table->failed() ? FatWrite::HostFailure : FatWrite::DiskFull;
    file.clusters.push_back(cluster);
  }
  // The clusters must still be free on the disk, not only in what was read after the wait.
  const std::vector<std::uint32_t> taken(file.clusters.begin() + static_cast<std::ptrdiff_t>(first),
                                         file.clusters.end());
  if (!table->entries_still_apply(taken)) {
    stop(changed_by_other());
    return FatWrite::Stopped;
  }
  // Clusters that follow each other on the disk are written at once.
  const std::size_t cluster_bytes = fat.cluster_bytes();
  for (std::size_t n = first; n < file.clusters.size();) {
    std::size_t run = 1;
    while (n + run < file.clusters.size() && file.clusters[n + run] == file.clusters[n] + run)
      ++run;
    if (image->write_at(fat.cluster_offset(file.clusters[n]), bytes + (n - first) * cluster_bytes,
                        run * cluster_bytes) != 0)
      return FatWrite::HostFailure;
    n += run;
  }
  return FatWrite::Done;
}

FatWrite FatWriter::write(int pending, const void* data, std::size_t size) {
  if (pending < 0 || static_cast<std::size_t>(pending) >= pendings.size() ||
      !pendings[static_cast<std::size_t>(pending)].open)
    return FatWrite::HostFailure;
  Pending& file = pendings[static_cast<std::size_t>(pending)];
  if (broken) file.failed = FatWrite::Stopped;
  if (file.complete && file.failed == FatWrite::Done) file.failed = FatWrite::HostFailure;
  if (file.failed != FatWrite::Done) return file.failed;
  // A FAT file holds less than 4 GiB.
  if (size > 0xFFFFFFFFu - file.size) return file.failed = FatWrite::DiskFull;
  const auto* in = static_cast<const Byte*>(data);
  file.tail.insert(file.tail.end(), in, in + size);
  file.size += size;
  const std::size_t cluster_bytes = fat.cluster_bytes();
  if (file.tail.size() >= std::max(WriteAheadBytes, cluster_bytes)) {
    const std::size_t whole = file.tail.size() / cluster_bytes;
    const FatWrite written = write_clusters(file, file.tail.data(), whole);
    if (written != FatWrite::Done) return file.failed = written;
    file.tail.erase(file.tail.begin(),
                    file.tail.begin() + static_cast<std::ptrdiff_t>(whole * cluster_bytes));
  }
  return FatWrite::Done;
}

void FatWriter::set_time(int pending, FileTime time) {
  if (pending < 0 || static_cast<std::size_t>(pending) >= pendings.size()) return;
  Pending& file = pendings[static_cast<std::size_t>(pending)];
  file.has_time = true;
  file.time = time;
}

void FatWriter::set_stamp(int pending, FatStamp stamp) {
  if (pending < 0 || static_cast<std::size_t>(pending) >= pendings.size()) return;
  pendings[static_cast<std::size_t>(pending)].stamp = stamp;
}

void FatWriter::discard(int pending) {
  if (pending < 0 || static_cast<std::size_t>(pending) >= pendings.size()) return;
  release(pendings[static_cast<std::size_t>(pending)]);
}

FatWrite FatWriter::place(Change& change, Pending& file, Placement& placement) {
  // The directory as the change makes it: what the files before this one took is taken. The
  // change is made in what this writer holds, and taken back should it not take place.
  FatWrite result;
  DirectoryOnDisk* directory = directory_of(file.directory, result);
  if (directory == nullptr) return result;
  if (change.directories.count(directory) == 0)
    change.directories[directory] = {
        directory->bytes.size(), directory->clusters.size(), directory->free_from, {}};
  placement.directory = directory;
  if (const std::optional<FatFound> found = directory->find(file.name)) {
    if (found->is_directory) return FatWrite::NotFound;
    placement.replacing = true;
    placement.slot = found->slot;
    placement.old_chain = fat_chain(*table, fat, found->first_cluster);
    return table->failed() ? FatWrite::HostFailure : FatWrite::Done;
  }
  if (directory->free_slot(placement.slot)) return FatWrite::Done;
  if (directory->fixed_root) return FatWrite::DirectoryFull;
  // The directory grows by a cluster, zeroed before anything points at it.
  placement.grown_from = directory->clusters.back();
  placement.grown_by = allocate();
  if (placement.grown_by == 0) return table->failed() ? FatWrite::HostFailure : FatWrite::DiskFull;
  const std::vector<Byte> zeros(fat.cluster_bytes(), 0);
  if (image->write_at(fat.cluster_offset(placement.grown_by), zeros.data(), zeros.size()) != 0)
    return FatWrite::HostFailure;
  placement.slot = static_cast<std::uint32_t>(directory->bytes.size() / FatEntryBytes);
  directory->clusters.push_back(placement.grown_by);
  directory->bytes.resize(directory->bytes.size() + fat.cluster_bytes(), 0);
  return FatWrite::Done;
}

void FatWriter::fill_entry(const Pending& file, const Placement& placement, Byte* raw) const {
  std::uint16_t date, time;
  fat_date_time(file.time, date, time);
  if (file.stamp) {
    date = file.stamp->date;
    time = file.stamp->time;
  }
  const std::uint32_t first = file.clusters.empty() ? 0 : file.clusters.front();
  if (!placement.replacing) {
    std::memset(raw, 0, FatEntryBytes);
    std::memcpy(raw + DirectoryEntry::Name, file.name, ShortNameBytes);
  }
  // A replaced file is a new file under the old name: created and last read when it was made.
  raw[DirectoryEntry::Attributes] = static_cast<Byte>(raw[DirectoryEntry::Attributes] | FatArchive);
  raw[DirectoryEntry::CreatedTenths] = 0;
  put_little_endian_word(raw + DirectoryEntry::CreatedTime, time);
  put_little_endian_word(raw + DirectoryEntry::CreatedDate, date);
  put_little_endian_word(raw + DirectoryEntry::AccessedDate, date);
  if (fat.type == FatType::Fat32)
    put_little_endian_word(raw + DirectoryEntry::ClusterHigh,
                           static_cast<std::uint16_t>(first >> 16));
  put_little_endian_word(raw + DirectoryEntry::Time, time);
  put_little_endian_word(raw + DirectoryEntry::Date, date);
  put_little_endian_word(raw + DirectoryEntry::ClusterLow,
                         static_cast<std::uint16_t>(first & 0xFFFF));
  put_little_endian_long(raw + DirectoryEntry::Size, static_cast<std::uint32_t>(file.size));
}

bool FatWriter::in_change(const Change& change, const Pending& file) const {
  for (const Pending* other : change.files)
    if (path_key(other->directory) == path_key(file.directory) &&
        short_name_key(other->name) == short_name_key(file.name))
      return true;
  return false;
}

FatWrite FatWriter::commit(int pending) {
  const Committed committed = commit_together({pending});
  return committed.result;
}

FatWriter::Committed FatWriter::commit_together(const std::vector<int>& given) {
  Committed committed;
  std::vector<Pending*> files;
  for (int pending : given) {
    if (pending < 0 || static_cast<std::size_t>(pending) >= pendings.size() ||
        !pendings[static_cast<std::size_t>(pending)].open) {
      files.push_back(nullptr);
      continue;
    }
    files.push_back(&pendings[static_cast<std::size_t>(pending)]);
  }
  std::size_t next = 0;
  while (next < files.size() && committed.result == FatWrite::Done) {
    Change change;
    FatWrite result = walk_references();
    // The files up to the first that fails, or that a file of the change already names.
    for (; next < files.size() && result == FatWrite::Done; ++next) {
      if (files[next] == nullptr) {
        result = FatWrite::HostFailure;
        break;
      }
      if (in_change(change, *files[next])) break;
      result = stage_file(change, *files[next]);
      if (result != FatWrite::Done) break;
      change.files.push_back(files[next]);
    }
    // A FAT that could not be read leaves nothing of the change to trust.
    const bool trusted = !table->failed();
    if (!trusted) result = FatWrite::HostFailure;
    FatWrite switched = FatWrite::Done;
    if (trusted && !change.files.empty()) {
      switched = check_unchanged(change);
      if (switched == FatWrite::Done) {
        // From the first flush on, a signal that would end the program waits for the change to
        // be done or undone.
        DeferredEndings deferred;
        switched = write_record(change);
        if (switched == FatWrite::Done) switched = enter_chains(change);
        if (switched == FatWrite::Done) switched = switch_entries(change);
        if (switched == FatWrite::Done) free_old_chains(change);
      }
      if (switched == FatWrite::Done) committed.placed += change.files.size();
    } else {
      table->drop_changes();
    }
    end_change(change, trusted && !change.files.empty() && switched == FatWrite::Done);
    committed.result = switched != FatWrite::Done ? switched : result;
  }
  // What was not put in place is forgotten.
  for (std::size_t n = committed.placed; n < files.size(); ++n)
    if (files[n] != nullptr && files[n]->open) release(*files[n]);
  return committed;
}

FatWrite FatWriter::data_complete(int pending) {
  if (pending < 0 || static_cast<std::size_t>(pending) >= pendings.size() ||
      !pendings[static_cast<std::size_t>(pending)].open)
    return FatWrite::HostFailure;
  Pending& file = pendings[static_cast<std::size_t>(pending)];
  const FatWrite result = write_tail(file);
  file.complete = true;
  return result;
}

FatWrite FatWriter::write_tail(Pending& file) {
  if (broken || (file.failed == FatWrite::Done && !refresh())) file.failed = FatWrite::Stopped;
  if (file.failed == FatWrite::Done && !file.tail.empty()) {
    const std::size_t whole = (file.tail.size() + fat.cluster_bytes() - 1) / fat.cluster_bytes();
    file.tail.resize(whole * fat.cluster_bytes(), 0);
    file.failed = write_clusters(file, file.tail.data(), whole);
    file.tail.clear();
    file.tail.shrink_to_fit();
  }
  return file.failed;
}

FatWrite FatWriter::walk_references() {
  if (references.known()) return FatWrite::Done;
  // The directories read since the wait are as the disk holds them (nothing is staged yet): a
  // large library directory is not read once more.
  KnownDirectories known;
  for (const auto& [path, directory] : directories)
    known[directory.first_cluster] = &directory.bytes;
  if (!references.walk(*image, fat, *table, known)) return FatWrite::HostFailure;
  return FatWrite::Done;
}

FatWrite FatWriter::stage_file(Change& change, Pending& file) {
  FatWrite result = write_tail(file);
  // A file given no time gets the time of its commit.
  if (!file.has_time) file.time = {static_cast<std::int64_t>(std::time(nullptr)), 0};
  Placement placement;
  if (result == FatWrite::Done) result = place(change, file, placement);
  if (result != FatWrite::Done) {
    if (placement.grown_by != 0) reserved.erase(placement.grown_by);
    return result;
  }
  // The change to the FAT, made in memory first: the new chain, and the directory's growth.
  const std::vector<std::uint32_t>& clusters = file.clusters;
  for (std::size_t n = 0; n < clusters.size(); ++n)
    table->set(clusters[n], n + 1 < clusters.size() ? clusters[n + 1] : table->end_mark());
  if (placement.grown_by != 0) {
    table->set(placement.grown_by, table->end_mark());
    table->set(placement.grown_from, placement.grown_by);
  }
  if (table->failed()) {
    if (placement.grown_by != 0) reserved.erase(placement.grown_by);
    return FatWrite::HostFailure;
  }
  // The sector that holds the entry, as this writer read it (or as an earlier file of the
  // change made it) and as it becomes.
  DirectoryOnDisk& directory = *placement.directory;
  const std::uint32_t sector_bytes = fat.sector_bytes;
  const std::int64_t entry_offset = fat_slot_offset(fat, directory, placement.slot);
  const std::int64_t sector_offset =
      entry_offset - (entry_offset - fat.volume_start) % sector_bytes;
  const auto entry_in_sector = static_cast<std::size_t>(entry_offset - sector_offset);
  const std::size_t sector_in_directory =
      std::size_t{placement.slot} * FatEntryBytes - entry_in_sector;
  auto sector = change.sectors.find(sector_offset);
  if (sector == change.sectors.end()) {
    EntrySector read;
    const auto from = directory.bytes.begin() + static_cast<std::ptrdiff_t>(sector_in_directory);
    read.before.assign(from, from + sector_bytes);
    read.after = read.before;
    read.directory = &directory;
    read.in_directory = sector_in_directory;
    sector = change.sectors.emplace(sector_offset, std::move(read)).first;
  }
  fill_entry(file, placement, sector->second.after.data() + entry_in_sector);
  std::copy(sector->second.after.begin(), sector->second.after.end(),
            directory.bytes.begin() + static_cast<std::ptrdiff_t>(sector_in_directory));
  // A new name is noted, to be forgotten again should the change not take place.
  if (!placement.replacing)
    change.directories[&directory].added.emplace_back(short_name_key(file.name), placement.slot);
  directory.file_written(placement.slot);
  change.placements.push_back(std::move(placement));
  return FatWrite::Done;
}

FatWrite FatWriter::check_unchanged(Change& change) {
  // What the change rests on must be on the disk as this writer read it.
  std::vector<Byte> on_disk(fat.sector_bytes);
  bool unchanged = true;
  for (const auto& [offset, sector] : change.sectors) {
    if (image->read_at(offset, on_disk.data(), on_disk.size()) != 0) {
      table->drop_changes();
      return FatWrite::HostFailure;
    }
    if (on_disk != sector.before) unchanged = false;
  }
  if (!unchanged || !table->changes_still_apply()) {
    table->drop_changes();
    stop(changed_by_other());
    return FatWrite::Stopped;
  }
  return FatWrite::Done;
}

InflightRecord FatWriter::record_of(const Change& change) const {
  InflightRecord record;
  record.volume_serial = volume_serial;
  record.volume_start = static_cast<std::uint64_t>(fat.volume_start);
  record.cluster_count = fat.cluster_count;
  for (std::size_t n = 0; n < change.files.size(); ++n) {
    const std::vector<std::uint32_t>& clusters = change.files[n]->clusters;
    const Placement& placement = change.placements[n];
    if (!clusters.empty()) record.chains.push_back(chain_of_clusters(clusters));
    if (!placement.old_chain.empty())
      record.chains.push_back(chain_of_clusters(placement.old_chain));
    if (placement.grown_by != 0)
      record.chains.push_back(chain_of_clusters({placement.grown_from, placement.grown_by}));
  }
  return record;
}

FatWrite FatWriter::write_record(Change& change) {
  const InflightRecord record = record_of(change);
  change.fat_before = table->changes_as_read();
  change.record_path = record_path();
  // Nothing points at the new data before the entries switch, so it is made to last with the
  // chains, in one flush; a directory's new cluster alone must be zeros on the disk before the
  // chains link it.
  bool grows = false;
  for (const Placement& placement : change.placements) grows = grows || placement.grown_by != 0;
  // Otherwise the data goes to the disk while the record is made, which leaves the flush after
  // the chains less to do.
  if (!grows) image->flush_ahead();
  if ((grows && image->flush() != 0) ||
      !(change.record_handle = create_inflight_record_file(host_files, change.record_path, record))
           .is_open()) {
    table->drop_changes();
    return FatWrite::HostFailure;
  }
  return FatWrite::Done;
}

FatWrite FatWriter::enter_chains(Change& change) {
  if (!table->write_changes() || image->flush() != 0) return undo_unswitched(change);
  return FatWrite::Done;
}

std::optional<std::uint32_t> FatWriter::free_count_after(const Change& change) const {
  std::optional<std::uint32_t> count = free_count;
  if (!count) return count;
  std::uint32_t freed = 0;
  std::uint32_t taken = 0;
  for (std::size_t n = 0; n < change.files.size(); ++n) {
    const Placement& placement = change.placements[n];
    for (std::uint32_t cluster : placement.old_chain)
      if (!references.shared(cluster)) ++freed;
    taken += static_cast<std::uint32_t>(change.files[n]->clusters.size()) +
             (placement.grown_by != 0 ? 1 : 0);
  }
  *count = *count + freed >= taken ? *count + freed - taken : 0;
  return count;
}

FatWrite FatWriter::switch_entries(Change& change) {
  // The switch: each sector of the directories that holds a new entry, every entry whole in
  // one; FAT32's count as it will be once the old chains are freed; then one flush.
  const std::optional<std::uint32_t> count = free_count_after(change);
  for (const auto& [offset, sector] : change.sectors)
    if (image->write_at(offset, sector.after.data(), sector.after.size()) != 0)
      return undo_unswitched(change);
  if ((count && !write_free_count(count)) || image->flush() != 0) return undo_unswitched(change);
  follow_switch(change);
  return FatWrite::Done;
}

void FatWriter::follow_switch(Change& change) {
  // The new files are in place: what this writer holds already shows them.
  for (std::size_t n = 0; n < change.files.size(); ++n) {
    if (change.placements[n].grown_by != 0) references.add(change.placements[n].grown_by);
    for (std::uint32_t cluster : change.files[n]->clusters) references.add(cluster);
  }
}

FatWrite FatWriter::undo_unswitched(Change& change) {
  // The FAT as it was, then no record. When an entry cannot be told old, the record stays for
  // the next run to set right.
  table->drop_changes();
  std::vector<Byte> on_disk(fat.sector_bytes);
  bool old = true;
  for (const auto& [offset, sector] : change.sectors)
    if (image->read_at(offset, on_disk.data(), on_disk.size()) != 0 || on_disk != sector.before)
      old = false;
  if (old && table->restore(change.fat_before) && image->flush() == 0) {
    remove_inflight_record_file(host_files, change.record_path, change.record_handle);
  } else {
    host_files.close(change.record_handle);
    broken = true;
  }
  change.record_handle = FileHandle();
  return FatWrite::HostFailure;
}

void FatWriter::free_old_chains(Change& change) {
  // The old chains are only leftovers now; a failure to free them leaves the record for the
  // next run, which frees what nothing uses.
  if (!free_unreferenced(change)) {
    host_files.close(change.record_handle);
    change.record_handle = FileHandle();
    broken = true;
    return;
  }
  remove_inflight_record_file(host_files, change.record_path, change.record_handle);
  change.record_handle = FileHandle();
}

bool FatWriter::free_unreferenced(const Change& change) {
  for (const Placement& placement : change.placements)
    for (std::uint32_t cluster : placement.old_chain)
      if (!references.shared(cluster)) table->set(cluster, 0);
  if (table->has_changes()) {
    if (!table->changes_still_apply()) {
      table->drop_changes();
      stop(changed_by_other());
      return false;
    }
    if (!table->write_changes() || image->flush() != 0) return false;
  }
  for (std::size_t n = 0; n < change.files.size(); ++n) {
    std::uint32_t first_shared = 0;
    for (std::uint32_t cluster : change.placements[n].old_chain) {
      if (references.shared(cluster)) {
        if (first_shared == 0) first_shared = cluster;
        continue;
      }
      references.remove(cluster);
      next_free = std::min(next_free, cluster);
    }
    if (first_shared != 0)
      notes.push_back("libgraft: note: the old " + short_name_text(change.files[n]->name) +
                      " shared clusters with " +
                      entry_holding_cluster(*image, fat, *table, first_shared) +
                      "; they were left allocated");
  }
  return true;
}

void FatWriter::end_change(Change& change, bool switched) {
  if (!switched) {
    // The directories as they were: the entries' sectors, their length, their entries by name.
    for (const auto& [offset, sector] : change.sectors)
      std::copy(sector.before.begin(), sector.before.end(),
                sector.directory->bytes.begin() + static_cast<std::ptrdiff_t>(sector.in_directory));
    for (auto& [directory, before] : change.directories) {
      directory->bytes.resize(before.bytes);
      directory->clusters.resize(before.clusters);
      directory->free_from = before.free_from;
      for (const auto& [key, slot] : before.added) directory->names.remove(key, slot);
    }
  }
  for (std::size_t n = 0; n < change.placements.size(); ++n)
    if (change.placements[n].grown_by != 0) reserved.erase(change.placements[n].grown_by);
  for (Pending* file : change.files) release(*file);
}

bool FatWriter::finish() {
  for (Pending& file : pendings) release(file);
  bool sound = !broken;
  table.reset();
  // The drive may still hold the image to read from: its reads fail from now on, never reach
  // whatever file the handle's number is given to next.
  if (image) image->release();
  image.reset();
  if (handle.is_open()) {
    if (host_files.close(handle) != 0) sound = false;
    handle = FileHandle();
  }
  return sound;
}
