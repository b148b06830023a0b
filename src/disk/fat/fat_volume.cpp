#include "disk/fat/fat_volume.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "base/bytes.h"
#include "disk/image_kind.h"

namespace {

// The mode a file on a read-only image shows.
constexpr unsigned ImageFileMode = 0444;

// The key of a name as a directory lists it ("NAME.EXT", at most 12 characters), in capitals
// after its length; false for a longer name, which no entry is listed as.
bool listed_name_key(const std::string& name, NameTable<13>::Key& key) {
  if (name.size() > 12) return false;
  key.fill(0);
  key[0] = static_cast<Byte>(name.size());
  for (std::size_t i = 0; i < name.size(); ++i)
    key[1 + i] = ascii_upper(static_cast<Byte>(name[i]));
  return true;
}

// The key of a raw entry as listed_name_key gives it for the name the entry is listed under;
// false for a slot that lists no entry.
bool listed_key_of(const Byte* raw, NameTable<13>::Key& key) {
  if (fat_entry_kind(raw) != FatSlot::Entry) return false;
  key.fill(0);
  std::size_t base = DirectoryEntry::BaseBytes;
  while (base > 0 && raw[DirectoryEntry::Name + base - 1] == ' ') --base;
  std::size_t extension = DirectoryEntry::ExtensionBytes;
  while (extension > 0 &&
         raw[DirectoryEntry::Name + DirectoryEntry::BaseBytes + extension - 1] == ' ')
    --extension;
  // A blank base lists as no name at all, as short_name_text gives it.
  if (base == 0) return true;
  std::size_t length = 0;
  for (std::size_t i = 0; i < base; ++i) {
    Byte byte = raw[DirectoryEntry::Name + i];
    if (i == 0 && byte == DirectoryEntry::E5StandIn) byte = DirectoryEntry::DeletedMark;
    key[1 + length++] = ascii_upper(byte);
  }
  if (extension > 0) {
    key[1 + length++] = '.';
    for (std::size_t i = 0; i < extension; ++i)
      key[1 + length++] = ascii_upper(raw[DirectoryEntry::Name + DirectoryEntry::BaseBytes + i]);
  }
  key[0] = static_cast<Byte>(length);
  return true;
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
  std::unordered_set<std::uint32_t> passed;
  std::uint32_t cluster = first;
  for (;;) {
    if (!passed.insert(cluster).second) return false;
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

FatReader::Listing* FatReader::listing(std::uint32_t first_cluster) {
  const auto known = directories.find(first_cluster);
  if (known != directories.end()) return &known->second;
  Listing read;
  const auto before = earlier.find(first_cluster);
  if (before != earlier.end()) {
    read = std::move(before->second);
    earlier.erase(before);
  }
  // Read again, a directory is brought up to date in place.
  if (!read.bytes.empty()) {
    if (reload_listing(first_cluster, read) != 0) return nullptr;
    return &(directories[first_cluster] = std::move(read));
  }
  std::vector<Byte> bytes;
  if (load_bytes(first_cluster, bytes) != 0) return nullptr;
  index_listing(read, std::move(bytes));
  return &(directories[first_cluster] = std::move(read));
}

const std::vector<FatEntry>* FatReader::directory(std::uint32_t first_cluster) {
  Listing* read = listing(first_cluster);
  if (read == nullptr) return nullptr;
  if (!read->decoded) {
    read->entries.clear();
    for (std::size_t slot = 0; slot < read->slots; ++slot) {
      FatEntry entry;
      if (decode_fat_entry(read->bytes.data() + slot * FatEntryBytes, fat.type, entry) !=
          FatSlot::Entry)
        continue;
      entry.slot = static_cast<std::uint32_t>(slot);
      read->entries.push_back(std::move(entry));
    }
    read->decoded = true;
  }
  return &read->entries;
}

int FatReader::load_bytes(std::uint32_t first_cluster, std::vector<Byte>& bytes) {
  bytes.clear();
  // The fixed root directory of FAT12 and FAT16 lies before the clusters; FAT32's is a chain.
  if (first_cluster == 0 && fat.type != FatType::Fat32) {
    bytes.resize(std::size_t{fat.root_entries} * FatEntryBytes);
    return image->read_at(fat.root_offset(), bytes.data(), bytes.size()) != 0 ? -1 : 0;
  }
  if (first_cluster == 0) first_cluster = fat.root_cluster;
  std::vector<std::uint32_t> clusters;
  const bool sound = chain(first_cluster, fat.cluster_count, clusters);
  const std::size_t cluster_bytes = fat.cluster_bytes();
  bool ended = false;  // the end mark met: nothing behind it is read, and damage there is harmless
  bool whole = sound;
  for (std::size_t n = 0; n < clusters.size() && !ended;) {
    // Clusters that follow each other on the disk are read at once, as far as no end mark is
    // needed to stop at one of them: a directory's clusters are mostly in a row.
    std::size_t run = 1;
    while (n + run < clusters.size() && clusters[n + run] == clusters[n] + run) ++run;
    const std::size_t at = bytes.size();
    bytes.resize(at + run * cluster_bytes);
    if (image->read_at(fat.cluster_offset(clusters[n]), bytes.data() + at, run * cluster_bytes) !=
        0) {
      bytes.resize(at);
      // One cluster at a time, so that damage behind the end mark does not count.
      if (run == 1) {
        whole = false;
        break;
      }
      bytes.resize(at + cluster_bytes);
      if (image->read_at(fat.cluster_offset(clusters[n]), bytes.data() + at, cluster_bytes) != 0) {
        bytes.resize(at);
        whole = false;
        break;
      }
      run = 1;
    }
    for (std::size_t entry = at; entry < bytes.size() && !ended; entry += FatEntryBytes) {
      if (bytes[entry] != 0) continue;
      ended = true;
      // Nothing after the cluster that holds the end mark is the directory's.
      const std::size_t keep = (entry / cluster_bytes + 1) * cluster_bytes;
      if (keep < bytes.size()) bytes.resize(keep);
    }
    n += run;
  }
  if (!ended && !whole) return -1;
  return 0;
}

void FatReader::index_listing(Listing& listing, std::vector<Byte> bytes) const {
  // The slots before the end mark hold the directory's entries, each indexed in its order.
  std::size_t count = 0;
  while ((count + 1) * FatEntryBytes <= bytes.size() && bytes[count * FatEntryBytes] != 0) ++count;
  listing.by_name.reserve(count);
  std::size_t next = 0;
  listing.by_name.add_each([&](NameTable<13>::Key& key, std::uint32_t& slot) {
    for (; next < count; ++next)
      if (listed_key_of(bytes.data() + next * FatEntryBytes, key)) {
        slot = static_cast<std::uint32_t>(next++);
        return true;
      }
    return false;
  });
  listing.bytes = std::move(bytes);
  listing.slots = count;
}

int FatReader::reload_listing(std::uint32_t first_cluster, Listing& listing) {
  constexpr std::size_t PieceBytes = 64 * 1024;
  std::vector<Byte>& bytes = listing.bytes;  // as read before, overwritten piece by piece
  const std::size_t old_count = listing.slots;
  std::size_t length = 0;            // the bytes of the directory read so far
  std::size_t new_count = SIZE_MAX;  // the slot of the end mark, once it is met
  bool changed = false;
  // The end mark in the piece read into scratch, if it is the first: its offset in the piece.
  const auto end_mark_in = [&](std::size_t size) -> std::optional<std::size_t> {
    if (new_count != SIZE_MAX) return std::nullopt;
    for (std::size_t at = 0; at < size; at += FatEntryBytes)
      if (scratch[at] == 0) {
        new_count = (length + at) / FatEntryBytes;
        return at;
      }
    return std::nullopt;
  };
  // Takes the piece read into scratch as the directory's next bytes.
  const auto follow_piece = [&](std::size_t taken) {
    const std::size_t first_slot = length / FatEntryBytes;
    const std::size_t end_slot = (length + taken) / FatEntryBytes;
    const bool same_bytes = length + taken <= bytes.size() &&
                            std::memcmp(bytes.data() + length, scratch.data(), taken) == 0;
    // A piece as it was, and listed before as now, needs nothing.
    if (!same_bytes || end_slot > std::min(old_count, new_count)) {
      for (std::size_t slot = first_slot; slot < end_slot; ++slot) {
        const Byte* now = scratch.data() + (slot * FatEntryBytes - length);
        const Byte* was = slot < old_count ? bytes.data() + slot * FatEntryBytes : nullptr;
        const bool listed_now = slot < new_count;
        if (was != nullptr && listed_now && std::memcmp(was, now, FatEntryBytes) == 0) continue;
        NameTable<13>::Key key;
        const auto at = static_cast<std::uint32_t>(slot);
        if (was != nullptr && listed_key_of(was, key)) listing.by_name.remove(key, at);
        if (listed_now && listed_key_of(now, key)) listing.by_name.add(key, at);
        changed = changed || was != nullptr || listed_now;
      }
      if (bytes.size() < length + taken) bytes.resize(length + taken);
      std::copy_n(scratch.begin(), taken, bytes.begin() + static_cast<std::ptrdiff_t>(length));
    }
    length += taken;
  };
  if (first_cluster == 0 && fat.type != FatType::Fat32) {
    // The fixed root of FAT12 and FAT16 lies before the clusters and is read whole, as
    // load_bytes reads it.
    const std::size_t root_bytes = std::size_t{fat.root_entries} * FatEntryBytes;
    while (length < root_bytes) {
      const std::size_t part = std::min(PieceBytes, root_bytes - length);
      scratch.resize(part);
      if (image->read_at(fat.root_offset() + static_cast<std::int64_t>(length), scratch.data(),
                         part) != 0)
        return -1;
      end_mark_in(part);
      follow_piece(part);
    }
  } else {
    std::vector<std::uint32_t> clusters;
    const bool sound =
        chain(first_cluster == 0 ? fat.root_cluster : first_cluster, fat.cluster_count, clusters);
    const std::size_t cluster_bytes = fat.cluster_bytes();
    const std::size_t piece_clusters = std::max<std::size_t>(1, PieceBytes / cluster_bytes);
    bool ended =
        false;  // the end mark met: nothing behind it is read, and damage there is harmless
    bool whole = sound;
    for (std::size_t n = 0; n < clusters.size() && !ended;) {
      // Clusters in a row are read at once, as far as a piece goes; a run that cannot be read
      // is read a cluster at a time, so that damage behind the end mark does not count.
      std::size_t run = 1;
      while (n + run < clusters.size() && run < piece_clusters &&
             clusters[n + run] == clusters[n] + run)
        ++run;
      scratch.resize(run * cluster_bytes);
      const std::int64_t offset = fat.cluster_offset(clusters[n]);
      if (image->read_at(offset, scratch.data(), run * cluster_bytes) != 0) {
        if (run == 1 || image->read_at(offset, scratch.data(), cluster_bytes) != 0) {
          whole = false;
          break;
        }
        run = 1;
      }
      // Nothing after the cluster that holds the end mark is the directory's.
      std::size_t taken = run * cluster_bytes;
      if (const std::optional<std::size_t> end = end_mark_in(taken)) {
        ended = true;
        taken = (*end / cluster_bytes + 1) * cluster_bytes;
      }
      follow_piece(taken);
      n += run;
    }
    if (!ended && !whole) return -1;
  }
  if (new_count == SIZE_MAX) new_count = length / FatEntryBytes;
  // The slots listed before beyond what the directory holds now are listed no longer.
  for (std::size_t slot = length / FatEntryBytes; slot < old_count; ++slot) {
    NameTable<13>::Key key;
    if (listed_key_of(bytes.data() + slot * FatEntryBytes, key))
      listing.by_name.remove(key, static_cast<std::uint32_t>(slot));
    changed = true;
  }
  bytes.resize(length);
  listing.slots = new_count;
  if (changed) {
    listing.decoded = false;
    listing.entries.clear();
  }
  return 0;
}

bool FatReader::match(const Listing& listing, const std::string& name, FatEntry& found) const {
  NameTable<13>::Key key;
  if (!listed_name_key(name, key)) return false;
  std::optional<FatEntry> exact, nearest;
  listing.by_name.each(key, [&](std::uint32_t slot) {
    // A slot under another name of the same hash is told apart by its own bytes.
    if (slot >= listing.slots) return;
    const Byte* raw = listing.bytes.data() + std::size_t{slot} * FatEntryBytes;
    NameTable<13>::Key listed;
    FatEntry entry;
    if (!listed_key_of(raw, listed) || listed != key ||
        decode_fat_entry(raw, fat.type, entry) != FatSlot::Entry)
      return;
    entry.slot = slot;
    // The lowest slot of an exact match; else the first name in byte order (its lowest slot).
    if (entry.name == name && (!exact || slot < exact->slot)) exact = entry;
    if (!nearest || entry.name < nearest->name ||
        (entry.name == nearest->name && slot < nearest->slot))
      nearest = std::move(entry);
  });
  if (!exact && !nearest) return false;
  found = exact ? std::move(*exact) : std::move(*nearest);
  return true;
}

int FatReader::find(const VolumePath& path, FatEntry& found, VolumePath* stored) {
  FatEntry current;
  current.attributes = FatDirectory;
  if (stored != nullptr) stored->clear();
  for (const std::string& component : path) {
    if (!current.is_directory()) return -1;
    // A subdirectory entry that names no cluster is damaged (only .. may name the root so).
    if (!current.name.empty() && current.first_cluster == 0) return -1;
    const Listing* entries = listing(current.first_cluster);
    if (entries == nullptr) return -1;
    FatEntry entry;
    if (!match(*entries, component, entry)) return -1;
    current = std::move(entry);
    if (stored != nullptr) stored->push_back(current.name);
  }
  found = current;
  return 0;
}

int FatVolume::reread() {
  // A removable medium is let go before it is opened again (a device with a handle open on it
  // is not emptied); a fixed disk keeps its source, and what was read of it is checked again.
  std::shared_ptr<FatReader> previous = std::move(reader);
  if (!kept_source) previous.reset();
  if (kept_source) {
    kept_source->forget();
    FatLayout layout;
    if (find_fat_volume(*kept_source, layout) != FatSearch::Found) return -1;
    // The same disk read again: what was read is checked against it, not decoded anew.
    reader = previous ? std::make_shared<FatReader>(kept_source, layout, *previous)
                      : std::make_shared<FatReader>(kept_source, layout);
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
