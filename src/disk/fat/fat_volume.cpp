#include "disk/fat/fat_volume.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "disk/image_kind.h"

namespace {

// The mode a file on a read-only image shows.
constexpr unsigned ImageFileMode = 0444;

// A DOS name in capitals, for comparing without regard to case.
std::string upper(std::string name) {
  for (char& c : name) c = ascii_upper(c);
  return name;
}

// The entry a name finds among a directory's: an exact match first, else the first
// case-insensitive one in byte order; nullptr when none.
const FatEntry* match(const std::vector<FatEntry>& entries, const std::string& name) {
  for (const FatEntry& entry : entries)
    if (entry.name == name) return &entry;
  const std::string wanted = upper(name);
  const FatEntry* found = nullptr;
  for (const FatEntry& entry : entries)
    if (upper(entry.name) == wanted && (found == nullptr || entry.name < found->name))
      found = &entry;
  return found;
}

// A file of a FAT volume open for reading: its clusters are found when it is opened, as far as
// its size needs them or as far as the chain is sound; a read beyond them fails.
class FatFile : public VolumeFile {
 public:
  FatFile(std::shared_ptr<FatReader> on, const FatEntry& entry) : reader(std::move(on)) {
    length = entry.size;
    time = fat_file_time(entry.date, entry.time);
    stamp = {entry.date, entry.time};
    const std::uint64_t bytes = reader->layout().cluster_bytes();
    reader->chain(entry.first_cluster, (length + bytes - 1) / bytes, clusters);
  }

  long read(void* buffer, std::size_t size) override {
    if (position >= length) return 0;
    const std::uint64_t want = std::min<std::uint64_t>(size, length - position);
    const std::uint64_t bytes = reader->layout().cluster_bytes();
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint64_t at = position;
    std::uint64_t left = want;
    while (left > 0) {
      const std::uint64_t index = at / bytes;
      if (index >= clusters.size()) return -1;
      const std::uint64_t within = at % bytes;
      // Clusters that follow each other on the disk are read at once.
      std::uint64_t last = index;
      while (last + 1 < clusters.size() && clusters[last + 1] == clusters[last] + 1 &&
             (last + 1 - index) * bytes - within < left)
        ++last;
      const std::uint64_t take = std::min(left, (last + 1 - index) * bytes - within);
      const std::int64_t offset =
          reader->layout().cluster_offset(clusters[index]) + static_cast<std::int64_t>(within);
      if (reader->source().read_at(offset, out, static_cast<std::size_t>(take)) != 0) return -1;
      out += take;
      at += take;
      left -= take;
    }
    position = at;
    return static_cast<long>(want);
  }

  std::int64_t seek(std::int64_t offset) override {
    if (offset < 0) return -1;
    position = static_cast<std::uint64_t>(offset);
    return offset;
  }

  std::int64_t size() const override { return static_cast<std::int64_t>(length); }
  FileTime modified() const override { return time; }
  bool fat_stamp(FatStamp& words) const override {
    words = stamp;
    return true;
  }

 private:
  std::shared_ptr<FatReader> reader;
  std::vector<std::uint32_t> clusters;
  std::uint64_t length = 0;
  std::uint64_t position = 0;
  FileTime time;
  FatStamp stamp;
};

}  // namespace

FatReader::Link FatReader::next_cluster(std::uint32_t cluster, std::uint32_t& next) {
  Byte raw[4] = {};
  const std::size_t width = fat.type == FatType::Fat32 ? 4 : 2;
  if (image->read_at(fat.fat_offset(0) + fat.fat_entry_offset(cluster), raw, width) != 0)
    return Link::Unreadable;
  std::uint32_t value = little_endian_word(raw);
  switch (fat.type) {
    case FatType::Fat12:
      value = cluster % 2 != 0 ? value >> 4 : value & 0xFFF;
      break;
    case FatType::Fat16:
      break;
    case FatType::Fat32:
      value = little_endian_long(raw) & 0x0FFFFFFF;
      break;
  }
  if (value >= fat.end_of_chain()) return Link::End;
  if (!fat.is_cluster(value)) return Link::Damaged;
  next = value;
  return Link::Next;
}

bool FatReader::chain(std::uint32_t first, std::uint64_t limit,
                      std::vector<std::uint32_t>& clusters) {
  clusters.clear();
  if (limit == 0) return true;
  if (!fat.is_cluster(first)) return false;
  // A chain that comes back to a cluster it passed would never end.
  std::vector<bool> passed(std::size_t{fat.cluster_count} + 2, false);
  std::uint32_t cluster = first;
  for (;;) {
    if (passed[cluster]) return false;
    passed[cluster] = true;
    clusters.push_back(cluster);
    if (clusters.size() >= limit) return true;
    switch (next_cluster(cluster, cluster)) {
      case Link::Next:
        break;
      case Link::End:
        return true;
      case Link::Damaged:
      case Link::Unreadable:
        return false;
    }
  }
}

const std::vector<FatEntry>* FatReader::directory(std::uint32_t first_cluster) {
  const auto known = directories.find(first_cluster);
  if (known != directories.end()) return &known->second;
  std::vector<FatEntry> entries;
  if (load_directory(first_cluster, entries) != 0) return nullptr;
  return &(directories[first_cluster] = std::move(entries));
}

int FatReader::load_directory(std::uint32_t first_cluster, std::vector<FatEntry>& entries) {
  entries.clear();
  std::vector<Byte> bytes;
  // The fixed root directory of FAT12 and FAT16 lies before the clusters; FAT32's is a chain.
  if (first_cluster == 0 && fat.type != FatType::Fat32) {
    bytes.resize(std::size_t{fat.root_entries} * FatEntryBytes);
    if (image->read_at(fat.root_offset(), bytes.data(), bytes.size()) != 0) return -1;
  } else {
    if (first_cluster == 0) first_cluster = fat.root_cluster;
    std::vector<std::uint32_t> clusters;
    const bool sound = chain(first_cluster, fat.cluster_count, clusters);
    const std::size_t cluster_bytes = fat.cluster_bytes();
    bool ended =
        false;  // the end mark met: nothing behind it is read, and damage there is harmless
    bool whole = sound;
    for (std::size_t n = 0; n < clusters.size() && !ended; ++n) {
      const std::size_t at = bytes.size();
      bytes.resize(at + cluster_bytes);
      if (image->read_at(fat.cluster_offset(clusters[n]), bytes.data() + at, cluster_bytes) != 0) {
        bytes.resize(at);
        whole = false;
        break;
      }
      for (std::size_t entry = at; entry < bytes.size(); entry += FatEntryBytes)
        if (bytes[entry] == 0) ended = true;
    }
    if (!ended && !whole) return -1;
  }
  for (std::size_t at = 0; at + FatEntryBytes <= bytes.size(); at += FatEntryBytes) {
    FatEntry entry;
    const FatSlot slot = decode_fat_entry(bytes.data() + at, fat.type, entry);
    if (slot == FatSlot::End) break;
    if (slot == FatSlot::Skip) continue;
    entry.slot = static_cast<std::uint32_t>(at / FatEntryBytes);
    entries.push_back(entry);
  }
  return 0;
}

int FatReader::find(const VolumePath& path, FatEntry& found, VolumePath* stored) {
  FatEntry current;
  current.attributes = FatDirectory;
  if (stored != nullptr) stored->clear();
  for (const std::string& component : path) {
    if (!current.is_directory()) return -1;
    // A subdirectory entry that names no cluster is damaged (only .. may name the root so).
    if (!current.name.empty() && current.first_cluster == 0) return -1;
    const std::vector<FatEntry>* entries = directory(current.first_cluster);
    if (entries == nullptr) return -1;
    const FatEntry* entry = match(*entries, component);
    if (entry == nullptr) return -1;
    current = *entry;
    if (stored != nullptr) stored->push_back(current.name);
  }
  found = current;
  return 0;
}

int FatVolume::reread() {
  reader.reset();
  if (kept_source) {
    kept_source->forget();
    FatLayout layout;
    if (find_fat_volume(*kept_source, layout) != FatSearch::Found) return -1;
    reader = std::make_shared<FatReader>(kept_source, layout);
    return 0;
  }
  std::unique_ptr<ImageSource> source;
  ImageIdentity identity = open_image(*host_files, image_path, source);
  if (!is_fat_volume_kind(identity.kind)) return -1;
  std::shared_ptr<ImageSource> opened = std::move(source);
  if (keeps_source) kept_source = opened;
  reader = std::make_shared<FatReader>(std::move(opened), identity.layout);
  return 0;
}

const FatLayout& FatVolume::layout() const {
  static const FatLayout none;
  return reader ? reader->layout() : none;
}

int FatVolume::look_up(const VolumePath& path, VolumePath& stored) {
  FatEntry entry;
  if (!reader) return -1;
  return reader->find(path, entry, &stored);
}

int FatVolume::list(const VolumePath& directory, std::vector<std::string>& names) {
  FatEntry entry;
  if (!reader || reader->find(directory, entry, nullptr) != 0 || !entry.is_directory()) return -1;
  if (!entry.name.empty() && entry.first_cluster == 0) return -1;
  const std::vector<FatEntry>* entries = reader->directory(entry.first_cluster);
  if (entries == nullptr) return -1;
  names.clear();
  for (const FatEntry& listed : *entries) names.push_back(listed.name);
  std::sort(names.begin(), names.end());
  return 0;
}

int FatVolume::status(const VolumePath& path, FileStatus& result) {
  FatEntry entry;
  if (!reader || reader->find(path, entry, nullptr) != 0) return -1;
  result = {};
  result.is_directory = entry.is_directory();
  if (!path.empty()) result.modified = fat_file_time(entry.date, entry.time);
  result.mode = ImageFileMode;
  return 0;
}

std::unique_ptr<VolumeFile> FatVolume::open_for_reading(const VolumePath& path) {
  FatEntry entry;
  if (!reader || path.empty() || reader->find(path, entry, nullptr) != 0 || entry.is_directory())
    return nullptr;
  return std::make_unique<FatFile>(reader, entry);
}
