#include "disk/fat/cluster_references.h"

#include <set>

#include "disk/fat/fat_directory.h"

namespace {

// Calls visit(entry) for every file and directory entry of the volume; false when a directory
// cannot be read. visit returns false to stop. A directory whose bytes are known (by its first
// cluster, 0 for the root) is not read again.
template <typename Visit>
bool each_entry(WritableImage& image, const FatLayout& layout, FatTable& table,
                const KnownDirectories& known, Visit visit) {
  std::vector<std::uint32_t> to_read = {0};
  std::set<std::uint32_t> read;
  DirectoryOnDisk directory;  // one buffer for every directory read
  while (!to_read.empty()) {
    const std::uint32_t first = to_read.back();
    to_read.pop_back();
    const auto held = known.find(first);
    if (held == known.end() && !read_directory_bytes(image, layout, table, first, directory))
      return false;
    const std::vector<Byte>& bytes = held != known.end() ? *held->second : directory.bytes;
    for (std::size_t at = 0; at + FatEntryBytes <= bytes.size(); at += FatEntryBytes) {
      const Byte* raw = bytes.data() + at;
      const FatSlot slot = fat_entry_kind(raw);
      if (slot == FatSlot::End) break;
      const std::uint32_t cluster = fat_entry_cluster(raw, layout.type);
      if (slot == FatSlot::Skip || !layout.is_cluster(cluster)) continue;
      if (!visit(raw, cluster)) return true;
      if ((raw[DirectoryEntry::Attributes] & FatDirectory) != 0 && read.insert(cluster).second)
        to_read.push_back(cluster);
    }
  }
  return !table.failed();
}

}  // namespace

void ClusterReferences::set_bit(std::vector<std::uint64_t>& bits, std::uint32_t cluster,
                                bool value) {
  if (cluster / 64 >= bits.size()) return;
  const std::uint64_t mask = std::uint64_t{1} << (cluster % 64);
  bits[cluster / 64] = value ? bits[cluster / 64] | mask : bits[cluster / 64] & ~mask;
}

void ClusterReferences::mark_chain(FatTable& table, const FatLayout& layout, std::uint32_t first) {
  // Each cluster goes from unreferenced to referenced to shared at most once, so a chain that
  // loops or runs into another ends within twice the clusters of the volume.
  for (std::uint32_t cluster = first; layout.is_cluster(cluster) && !shared(cluster);
       cluster = table.get(cluster)) {
    if (referenced(cluster))
      set_bit(shared_bits, cluster, true);
    else
      set_bit(referenced_bits, cluster, true);
  }
}

bool ClusterReferences::walk(WritableImage& image, const FatLayout& layout, FatTable& table,
                             const KnownDirectories& known) {
  const std::size_t words = (std::size_t{layout.cluster_count} + 2 + 63) / 64;
  referenced_bits.assign(words, 0);
  shared_bits.assign(words, 0);
  if (layout.type == FatType::Fat32) mark_chain(table, layout, layout.root_cluster);
  const bool walked =
      each_entry(image, layout, table, known, [&](const Byte*, std::uint32_t first) {
        mark_chain(table, layout, first);
        return true;
      });
  if (!walked || table.failed()) {
    referenced_bits.clear();
    shared_bits.clear();
    return false;
  }
  return true;
}

void ClusterReferences::add(std::uint32_t cluster) {
  set_bit(referenced(cluster) ? shared_bits : referenced_bits, cluster, true);
}

void ClusterReferences::remove(std::uint32_t cluster) {
  if (!shared(cluster)) set_bit(referenced_bits, cluster, false);
}

std::string entry_holding_cluster(WritableImage& image, const FatLayout& layout, FatTable& table,
                                  std::uint32_t cluster) {
  if (layout.type == FatType::Fat32) {
    for (std::uint32_t held : fat_chain(table, layout, layout.root_cluster))
      if (held == cluster) return "the root directory";
  }
  std::string name = "another file";
  each_entry(image, layout, table, {}, [&](const Byte* raw, std::uint32_t first) {
    for (std::uint32_t held : fat_chain(table, layout, first)) {
      if (held != cluster) continue;
      name = short_name_text(raw + DirectoryEntry::Name);
      return false;
    }
    return true;
  });
  return name;
}
