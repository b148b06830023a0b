/*
 * Reads a FAT directory into memory and keeps an index over its raw entries, so that a name or a
 * free slot is found without going back to the disk. The bytes come in first, from the fixed root
 * area or along the cluster chain; the indexing pass then sets the volume type, the name table and
 * the first free slot, which lookups depend on. A later read can be compared with the held bytes,
 * or can take over the old name table with just the differing slots updated. Slot numbers count
 * entries from the start of the bytes, and turn into disk offsets through the same cluster list
 * the bytes were read by.
 */
#include "disk/fat/fat_directory.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace {

// Whether a raw entry is free for a new file: never used, or deleted.
bool unused_slot(const Byte* raw) {
  return raw[DirectoryEntry::Name] == DirectoryEntry::EndMark ||
         raw[DirectoryEntry::Name] == DirectoryEntry::DeletedMark;
}

// Calls visit(offset, at, size) for each run of a directory's clusters that follow each other
// on the disk: where the run lies, where its bytes begin among the directory's, and how many
// they are; false as soon as visit returns false.
template <typename Visit>
bool each_cluster_run(const FatLayout& layout, const std::vector<std::uint32_t>& clusters,
                      Visit visit) {
  const std::size_t cluster_bytes = layout.cluster_bytes();
  for (std::size_t n = 0; n < clusters.size();) {
    std::size_t run = 1;
    while (n + run < clusters.size() && clusters[n + run] == clusters[n] + run) ++run;
    // With clusters 5, 6, 7, 12 of 1024 bytes this visits 3072 bytes at directory position 0, then
    // 1024 bytes at position 3072.
    if (!visit(layout.cluster_offset(clusters[n]), n * cluster_bytes, run * cluster_bytes))
      return false;
    n += run;
  }
  return true;
}

}  // namespace

std::optional<FatFound> DirectoryOnDisk::find(const Byte* name) const {
  const ShortNameKey key = short_name_key(name);
  std::optional<std::uint32_t> first;
  names.each(key, [&](std::uint32_t slot) {
    const std::size_t at = std::size_t{slot} * FatEntryBytes;
    // The table only proposes slots: one counts if it lies within the bytes and its entry there
    // still gives the same key.
    if (at + FatEntryBytes > bytes.size() || short_name_key(bytes.data() + at) != key) return;
    // When a damaged directory holds a name twice, the lowest slot wins, whatever order the table
    // gives them in.
    if (!first || slot < *first) first = slot;
  });
  if (!first) return std::nullopt;
  const Byte* raw = bytes.data() + std::size_t{*first} * FatEntryBytes;
  return FatFound{*first, (raw[DirectoryEntry::Attributes] & FatDirectory) != 0,
                  fat_entry_cluster(raw, type)};
}

bool DirectoryOnDisk::free_slot(std::uint32_t& slot) const {
  // No slot before free_from is free, but free_from itself may be in use, so the scan goes on from
  // there. False means that every slot in the present bytes is taken.
  for (std::size_t at = std::size_t{free_from} * FatEntryBytes; at + FatEntryBytes <= bytes.size();
       at += FatEntryBytes) {
    if (unused_slot(bytes.data() + at)) {
      slot = static_cast<std::uint32_t>(at / FatEntryBytes);
      return true;
    }
  }
  return false;
}

// The new entry must already be in bytes at this slot, which must lie within them, because the key
// is taken from there.
void DirectoryOnDisk::file_written(std::uint32_t slot) {
  // A replaced file keeps its slot under its name; a new one is noted under it.
  const ShortNameKey key = short_name_key(bytes.data() + std::size_t{slot} * FatEntryBytes);
  bool known = false;
  names.each(key, [&](std::uint32_t at) { known = known || at == slot; });
  if (!known) names.add(key, slot);
  // The next slot may be in use too; free_from is just a lower bound, and free_slot scans past it.
  if (slot == free_from) ++free_from;
}

// Ends at the first value that is not a cluster of the volume, or at a cluster already passed: a
// chain 5, 6, 5 gives 5 and 6. An invalid first cluster gives an empty list. A FAT read failure is
// not reported here, so callers ask table.failed() afterwards.
std::vector<std::uint32_t> fat_chain(FatTable& table, const FatLayout& layout,
                                     std::uint32_t first) {
  std::vector<std::uint32_t> clusters;
  std::unordered_set<std::uint32_t> passed;
  for (std::uint32_t cluster = first; layout.is_cluster(cluster) && passed.insert(cluster).second &&
                                      clusters.size() < layout.cluster_count;
       cluster = table.get(cluster))
    clusters.push_back(cluster);
  return clusters;
}

bool read_directory_bytes(WritableImage& image, const FatLayout& layout, FatTable& table,
                          std::uint32_t first_cluster, DirectoryOnDisk& directory) {
  // The buffer is kept, so that a directory read again and again reuses its memory.
  std::vector<Byte> buffer = std::move(directory.bytes);
  buffer.clear();
  // Clears the names, clusters and flags of the previous directory; after a failed read the
  // contents are therefore not usable, not even as the old directory.
  directory = {};
  directory.bytes = std::move(buffer);
  directory.first_cluster = first_cluster;
  // Cluster 0 stands for the root. Only FAT32 keeps its root in a cluster chain; elsewhere it is a
  // fixed area of root_entries slots.
  if (first_cluster == 0 && layout.type != FatType::Fat32) {
    directory.fixed_root = true;
    directory.bytes.resize(std::size_t{layout.root_entries} * FatEntryBytes);
    if (image.read_at(layout.root_offset(), directory.bytes.data(), directory.bytes.size()) != 0)
      return false;
  } else {
    directory.clusters =
        fat_chain(table, layout, first_cluster == 0 ? layout.root_cluster : first_cluster);
    if (directory.clusters.empty() || table.failed()) return false;
    directory.bytes.resize(directory.clusters.size() * layout.cluster_bytes());
    // Clusters that follow each other on the disk are read at once.
    return each_cluster_run(layout, directory.clusters,
                            [&](std::int64_t offset, std::size_t at, std::size_t size) {
                              return image.read_at(offset, directory.bytes.data() + at, size) == 0;
                            });
  }
  return true;
}

// Tells whether a fresh read would give the same directory. A read failure counts as changed, and
// so does a moved chain with equal bytes, since slot offsets are worked out from the held cluster
// list.
bool directory_unchanged(WritableImage& image, const FatLayout& layout, FatTable& table,
                         std::uint32_t first_cluster, const DirectoryOnDisk& directory,
                         std::vector<Byte>& scratch) {
  constexpr std::size_t Piece = 64 * 1024;
  const auto same = [&](std::int64_t offset, const Byte* expected, std::size_t size) {
    scratch.resize(Piece);
    while (size > 0) {
      // Compares in pieces, so a run of 150 KiB takes reads of 64, 64 and 22 KiB and stops at the
      // first difference.
      const std::size_t part = std::min(size, Piece);
      if (image.read_at(offset, scratch.data(), part) != 0 ||
          std::memcmp(scratch.data(), expected, part) != 0)
        return false;
      offset += static_cast<std::int64_t>(part);
      expected += part;
      size -= part;
    }
    return true;
  };
  if (first_cluster == 0 && layout.type != FatType::Fat32) {
    return directory.fixed_root &&
           directory.bytes.size() == std::size_t{layout.root_entries} * FatEntryBytes &&
           same(layout.root_offset(), directory.bytes.data(), directory.bytes.size());
  }
  const std::vector<std::uint32_t> clusters =
      fat_chain(table, layout, first_cluster == 0 ? layout.root_cluster : first_cluster);
  // The sizes must agree before any bytes are compared, or the comparison would run past the end
  // of the held bytes.
  if (directory.fixed_root || clusters.empty() || table.failed() ||
      clusters != directory.clusters ||
      directory.bytes.size() != clusters.size() * layout.cluster_bytes())
    return false;
  return each_cluster_run(layout, clusters,
                          [&](std::int64_t offset, std::size_t at, std::size_t size) {
                            return same(offset, directory.bytes.data() + at, size);
                          });
}

void index_directory(const FatLayout& layout, DirectoryOnDisk& directory, bool with_names) {
  directory.type = layout.type;
  directory.names.clear();
  if (with_names) directory.names.reserve(directory.bytes.size() / FatEntryBytes);
  bool free_seen = false;
  std::size_t at = 0;
  // The next slot that holds a name, as the table takes it; the first free slot on the way.
  const auto next_named = [&](ShortNameKey& key, std::uint32_t& slot) {
    for (; at + FatEntryBytes <= directory.bytes.size(); at += FatEntryBytes) {
      const Byte* raw = directory.bytes.data() + at;
      slot = static_cast<std::uint32_t>(at / FatEntryBytes);
      // Tested before the end check below, so that the slot with the end mark counts as free too.
      if (!free_seen && unused_slot(raw)) {
        directory.free_from = slot;
        free_seen = true;
      }
      const FatSlot kind = fat_entry_kind(raw);
      if (kind == FatSlot::End) {
        // Leaves nothing to scan, so a further call also returns false.
        at = directory.bytes.size();
        return false;
      }
      // Without names the scan never returns a slot: a single call runs to the end just to find
      // the first free one.
      if (kind == FatSlot::Skip || !with_names) continue;
      key = short_name_key(raw);
      // Returning skips the loop's own step, so the position moves on here; otherwise the next
      // call would give the same slot again.
      at += FatEntryBytes;
      return true;
    }
    return false;
  };
  directory.names.add_each(next_named);
  // A full directory gets the slot past its last one, from which free_slot finds nothing.
  if (!free_seen)
    directory.free_from = static_cast<std::uint32_t>(directory.bytes.size() / FatEntryBytes);
}

// Carries the name table of before over to the newly read bytes, touching it only for slots that
// differ. before must have been indexed with names, and is left empty.
void reindex_directory(const FatLayout& layout, DirectoryOnDisk& before,
                       DirectoryOnDisk& directory) {
  // The slots that index_directory looks at: those before the end mark.
  auto listed_slots = [](const std::vector<Byte>& bytes) {
    std::size_t slots = 0;
    while ((slots + 1) * FatEntryBytes <= bytes.size() &&
           fat_entry_kind(bytes.data() + slots * FatEntryBytes) != FatSlot::End)
      ++slots;
    return slots;
  };
  const std::size_t old_slots = listed_slots(before.bytes);
  const std::size_t new_slots = listed_slots(directory.bytes);
  ShortNameTable names = std::move(before.names);
  // Slots past the shorter listing count as absent there: going from 40 listed entries to 41, slot
  // 40 is only added, while a renamed entry is removed under its old key and added under the new
  // one.
  for (std::size_t slot = 0; slot < std::max(old_slots, new_slots); ++slot) {
    const Byte* was = slot < old_slots ? before.bytes.data() + slot * FatEntryBytes : nullptr;
    const Byte* is = slot < new_slots ? directory.bytes.data() + slot * FatEntryBytes : nullptr;
    if (was != nullptr && is != nullptr && std::equal(was, was + FatEntryBytes, is)) continue;
    const auto at = static_cast<std::uint32_t>(slot);
    if (was != nullptr && fat_entry_kind(was) != FatSlot::Skip)
      names.remove(short_name_key(was), at);
    if (is != nullptr && fat_entry_kind(is) != FatSlot::Skip) names.add(short_name_key(is), at);
  }
  before = {};
  // The first free slot and the type, as a first index finds them.
  index_directory(layout, directory, false);
  // Has to follow index_directory, which clears the directory's names.
  directory.names = std::move(names);
}

// With with_names false the table stays empty: free_slot works, but find finds nothing.
bool read_fat_directory(WritableImage& image, const FatLayout& layout, FatTable& table,
                        std::uint32_t first_cluster, DirectoryOnDisk& directory, bool with_names) {
  if (!read_directory_bytes(image, layout, table, first_cluster, directory)) return false;
  index_directory(layout, directory, with_names);
  return true;
}

std::int64_t fat_slot_offset(const FatLayout& layout, const DirectoryOnDisk& directory,
                             std::uint32_t slot) {
  const std::int64_t at = std::int64_t{slot} * static_cast<std::int64_t>(FatEntryBytes);
  if (directory.fixed_root) return layout.root_offset() + at;
  const std::int64_t cluster_bytes = layout.cluster_bytes();
  // The chain need not be contiguous, so the cluster is looked up first: with 1024-byte clusters,
  // slot 40 is at byte 1280, which is 256 bytes into the second cluster. The slot must lie within
  // the directory, as the index is not checked.
  return layout.cluster_offset(directory.clusters[static_cast<std::size_t>(at / cluster_bytes)]) +
         at % cluster_bytes;
}
