/*
 * Turns a packed file into the diskettes it holds. open_diskette_archive goes through the file
 * twice: once to list the members, once to read the chosen ones, with chosen and bytes both
 * indexed in listing order. It tries three readings in turn: a single compressed image, the files
 * of one diskette found by its manifest, and a stack of images. Refusals come back as a code with
 * a message. is_packed_path is the cheaper test, which looks at the first bytes alone.
 */
#include "disk/diskette_archive.h"

#include <algorithm>
#include <cctype>

#include "base/bytes.h"
#include "disk/archive_reader.h"
#include "disk/image_kind.h"
#include "disk/imd_image.h"

namespace {

constexpr std::uint64_t Mebibyte = std::uint64_t{1} << 20;

// The file every library diskette holds at its root.
constexpr const char* ManifestName = "LIBGRAFT.DAT";

// The components of a member's path.
VolumePath components(const std::string& path) {
  VolumePath parts;
  std::size_t start = 0;
  // The <= lets the last component be taken: its end is the path's size, and start then steps past
  // it. Empty components are skipped, so "A//B/" gives A and B.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Whether a name is the manifest's, in any case.
bool is_manifest(const std::string& name) {
  // Equal lengths keep the loop inside ManifestName. Only the given name is folded to capitals, so
  // the constant must stay in capitals.
  if (name.size() != std::char_traits<char>::length(ManifestName)) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (ascii_upper(name[i]) != ManifestName[i]) return false;
  return true;
}

// The folder that holds a diskette's files: the root (empty) when LIBGRAFT.DAT lies there,
// else the one folder directly below the root that holds it. False when neither is so.
bool diskette_folder(const ArchiveListing& listing, VolumePath& folder) {
  std::vector<VolumePath> folders;
  for (const ArchiveEntry& entry : listing.entries) {
    if (!entry.is_regular) continue;
    const VolumePath parts = components(entry.path);
    if (parts.empty() || !is_manifest(parts.back())) continue;
    if (parts.size() == 1) {
      // A manifest at the root wins at once, even if folders with their own were met earlier in
      // the listing.
      folder.clear();
      return true;
    }
    // Each folder is noted once, by exact spelling. A manifest deeper down, such as
    // A/B/LIBGRAFT.DAT with its three components, does not count.
    if (parts.size() == 2 &&
        std::find(folders.begin(), folders.end(), VolumePath{parts[0]}) == folders.end())
      folders.push_back({parts[0]});
  }
  // With two or more such folders there is no telling which is the diskette, so none is taken.
  if (folders.size() != 1) return false;
  folder = folders.front();
  return true;
}

// The last component of a path: a file's own name.
std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The refusal of an archive that holds more than the budget.
ArchiveRefusal too_large(const std::string& path, std::uint64_t total, std::string& message) {
  // Rounds up, so that a part of a mebibyte counts as a whole one: 1048577 bytes are reported as 2
  // MiB.
  const std::uint64_t mebibytes = (total + Mebibyte - 1) / Mebibyte;
  message = path + " holds " + std::to_string(mebibytes) + " MiB of diskettes, more than the " +
            std::to_string(DisketteArchiveBudget / Mebibyte) + " MiB libgraft reads";
  return ArchiveRefusal::TooLarge;
}

// Reads the chosen members; None with their bytes, or the refusal.
ArchiveRefusal read_chosen(HostFiles& files, const std::string& path,
                           const std::vector<bool>& chosen,
                           std::vector<std::vector<unsigned char>>& bytes, std::string& message) {
  std::uint64_t total = 0;
  std::string problem;
  if (read_archive_members(files, path, chosen, DisketteArchiveBudget, bytes, total, problem) !=
      0) {
    message = path + ": " + problem;
    // The kind of failure is carried by the wording alone. The archive reader starts its text with
    // "cannot" when the file or libarchive is unavailable and with "a damaged archive" when the
    // content is bad, so a change of wording there changes the refusal given here and in
    // open_diskette_archive.
    return problem.compare(0, 6, "cannot") == 0 ? ArchiveRefusal::Unreadable
                                                : ArchiveRefusal::NotDiskette;
  }
  // Past the budget the reader drops bytes and merely counts, so the vectors are incomplete and
  // must not be used.
  if (total > DisketteArchiveBudget) return too_large(path, total, message);
  return ArchiveRefusal::None;
}

// An image member read into memory: a diskette when its bytes hold a FAT volume.
bool image_diskette(std::vector<unsigned char> bytes, const std::string& name,
                    ArchivedDiskette& diskette) {
  std::unique_ptr<ImageSource> source;
  // The bytes are moved away whether or not they prove to be a diskette. On false, diskette is
  // left untouched.
  const ImageIdentity identity = open_image_in_memory(std::move(bytes), name, source);
  if (!is_fat_volume_kind(identity.kind) || !source) return false;
  diskette.name = name;
  diskette.layout = identity.layout;
  diskette.image = std::move(source);
  return true;
}

}  // namespace

// Orders names as a person would number them: in "disk2" and "disk10" the letters match, then 2
// has fewer digits than 10 and comes first. Letters compare without regard to case.
bool natural_less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digit_a = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool digit_b = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (digit_a && digit_b) {
      // Numbers compare by value: without their leading zeros, the longer is the larger.
      std::size_t end_a = i, end_b = j;
      while (end_a < a.size() && std::isdigit(static_cast<unsigned char>(a[end_a]))) ++end_a;
      while (end_b < b.size() && std::isdigit(static_cast<unsigned char>(b[end_b]))) ++end_b;
      // The last digit is kept even when it is a zero, so "000" becomes "0" and not an empty
      // number.
      std::size_t start_a = i, start_b = j;
      while (start_a + 1 < end_a && a[start_a] == '0') ++start_a;
      while (start_b + 1 < end_b && b[start_b] == '0') ++start_b;
      const std::string number_a = a.substr(start_a, end_a - start_a);
      const std::string number_b = b.substr(start_b, end_b - start_b);
      // Comparing digits as text after comparing lengths works for numbers too long for an integer
      // type.
      if (number_a.size() != number_b.size()) return number_a.size() < number_b.size();
      if (number_a != number_b) return number_a < number_b;
      // Equal numbers may differ in length, as "02" and "2" do, so each index moves to the end of
      // its own digits.
      i = end_a;
      j = end_b;
      continue;
    }
    const char upper_a = ascii_upper(a[i]), upper_b = ascii_upper(b[j]);
    if (upper_a != upper_b)
      return static_cast<unsigned char>(upper_a) < static_cast<unsigned char>(upper_b);
    ++i;
    ++j;
  }
  // One name has run out here; the one with less left comes first, so "disk" precedes "disk1".
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  // Names that differ just in case or leading zeros are settled by their bytes, "disk02" before
  // "disk2", so two different names never count as equal.
  return a < b;
}

// A file that cannot be opened or read gives false, the same answer as one that is not packed.
bool is_packed_path(HostFiles& files, const std::string& path) {
  HostImage host(files);
  if (host.open(path) != 0) return false;
  unsigned char head[512] = {};
  // A file shorter than 512 bytes is read at its own length, and that length goes on to
  // is_packed_file, which skips signatures that would reach beyond it. The tar mark at offset 257
  // fits well within 512.
  const std::size_t got = static_cast<std::size_t>(std::min<std::int64_t>(host.size(), 512));
  return host.read_at(0, head, got) == 0 && is_packed_file(head, got);
}

ArchiveRefusal open_diskette_archive(HostFiles& files, const std::string& path,
                                     DisketteArchive& archive, std::string& message) {
  // Cleared first, so a refused archive never leaves diskettes of an earlier call behind; holding
  // may already be set by then.
  archive = {};
  ArchiveListing listing;
  std::string problem;
  if (list_archive(files, path, listing, problem) != 0) {
    message = path + ": " + problem;
    return problem.compare(0, 6, "cannot") == 0 ? ArchiveRefusal::Unreadable
                                                : ArchiveRefusal::NotDiskette;
  }
  std::vector<bool> chosen(listing.entries.size(), false);
  std::vector<std::vector<unsigned char>> bytes;

  if (listing.single_stream) {
    archive.holding = ArchiveHolding::CompressedImage;
    chosen.assign(chosen.size(), true);
    if (const ArchiveRefusal refused = read_chosen(files, path, chosen, bytes, message);
        refused != ArchiveRefusal::None)
      return refused;
    ArchivedDiskette diskette;
    // The diskette is named after the packed file itself, not after the member listed in it.
    if (bytes.empty() || !image_diskette(std::move(bytes.front()), base_name(path), diskette)) {
      message = path + ": a compressed file that holds no FAT diskette image";
      return ArchiveRefusal::NotDiskette;
    }
    archive.diskettes.push_back(std::move(diskette));
    return ArchiveRefusal::None;
  }

  VolumePath folder;
  // Asked before looking for images: an archive with a manifest in place is one diskette, even if
  // image files lie beside it.
  if (diskette_folder(listing, folder)) {
    // One diskette's files: everything below its folder, kept where it lies there.
    archive.holding = ArchiveHolding::Files;
    for (std::size_t e = 0; e < listing.entries.size(); ++e) {
      const VolumePath parts = components(listing.entries[e].path);
      // With the folder DISK1, DISK1/LIB/A.VSL is chosen and a README at the root is not. With an
      // empty folder every regular file is chosen.
      chosen[e] = listing.entries[e].is_regular && parts.size() > folder.size() &&
                  std::equal(folder.begin(), folder.end(), parts.begin());
    }
    if (const ArchiveRefusal refused = read_chosen(files, path, chosen, bytes, message);
        refused != ArchiveRefusal::None)
      return refused;
    ArchivedDiskette diskette;
    diskette.name = folder.empty() ? base_name(path) : folder.front();
    for (std::size_t e = 0; e < listing.entries.size(); ++e) {
      if (!chosen[e]) continue;
      VolumePath parts = components(listing.entries[e].path);
      // Removes the folder so that paths start at the diskette's root: DISK1/LIB/A.VSL becomes
      // LIB/A.VSL.
      parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(folder.size()));
      diskette.files.push_back(
          {std::move(parts), std::move(bytes[e]), listing.entries[e].modified});
    }
    archive.diskettes.push_back(std::move(diskette));
    return ArchiveRefusal::None;
  }

  // A stack of images: every member that could be a diskette image is read and looked at; one
  // larger than any diskette image is none.
  archive.holding = ArchiveHolding::Images;
  for (std::size_t e = 0; e < listing.entries.size(); ++e) {
    const ArchiveEntry& entry = listing.entries[e];
    // The header's size may be -1 for unknown. That is tested before the cast, which would turn it
    // into a huge number and rule the member out; such members are read and measured afterwards.
    chosen[e] = entry.is_regular && entry.size != 0 &&
                (entry.size < 0 || static_cast<std::uint64_t>(entry.size) <= 2 * LargestImdImage);
  }
  // Every chosen member counts towards the budget, including those that turn out not to be images.
  if (const ArchiveRefusal refused = read_chosen(files, path, chosen, bytes, message);
      refused != ArchiveRefusal::None)
    return refused;
  for (std::size_t e = 0; e < listing.entries.size(); ++e) {
    // Catches members whose header gave no size and which proved too large once read.
    if (!chosen[e] || bytes[e].size() > 2 * LargestImdImage) continue;
    ArchivedDiskette diskette;
    // A member that is no FAT diskette is passed over silently; the archive is refused only if
    // none remains. Names keep the member's folders, so the sort below groups by folder first.
    if (image_diskette(std::move(bytes[e]), listing.entries[e].path, diskette))
      archive.diskettes.push_back(std::move(diskette));
  }
  if (archive.diskettes.empty()) {
    message = path + ": an archive that holds no FAT diskette image and no diskette's files (" +
              ManifestName + " at its root or in one folder)";
    return ArchiveRefusal::NotDiskette;
  }
  // Puts a member numbered 2 before one numbered 10, whatever their order in the archive. Members
  // with identical names keep the archive's order.
  std::stable_sort(archive.diskettes.begin(), archive.diskettes.end(),
                   [](const ArchivedDiskette& a, const ArchivedDiskette& b) {
                     return natural_less(a.name, b.name);
                   });
  return ArchiveRefusal::None;
}
