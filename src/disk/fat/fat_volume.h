#pragma once
// A FAT disk image (a diskette image, an ImageDisk file, a floppy drive, a fixed-disk image)
// read as a volume. Read-only: neither the image nor the device is ever written.

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "disk/fat/fat_entry.h"
#include "disk/fat/fat_layout.h"
#include "disk/fat/short_name_table.h"
#include "disk/image_source.h"
#include "disk/volume.h"
#include "platform/host_files.h"

// What one inserted medium holds, read through its layout. Shared by the volume and the files
// opened on it, so that an open file keeps reading the medium it was opened on.
class FatReader {
 public:
  FatReader(std::shared_ptr<ImageSource> source, const FatLayout& layout)
      : image(std::move(source)), fat(layout) {}
  /// A reader of the same disk read again, which takes over what the reader before had read,
  /// to be checked against the disk as each directory is asked for.
  FatReader(std::shared_ptr<ImageSource> source, const FatLayout& layout, FatReader& before)
      : image(std::move(source)),
        fat(layout),
        earlier(std::move(before.directories)),
        scratch(std::move(before.scratch)) {
    // A directory the reader before did not ask for again is still known from the one before
    // it: read twice without a look between, a large directory is not decoded anew.
    earlier.merge(before.earlier);
  }

  const FatLayout& layout() const { return fat; }
  ImageSource& source() { return *image; }

  // How a cluster's FAT entry continues its chain.
  enum class Link { Next, End, Damaged, Unreadable };
  /// The entry of a cluster: the next cluster of the chain, its end, a value that no chain may
  /// hold (free, reserved, bad, beyond the disk), or a FAT that cannot be read.
  Link next_cluster(std::uint32_t cluster, std::uint32_t& next);
  /// The clusters of a chain from first, at most limit of them, each once; true when the chain
  /// ended well (at its end mark or at the limit), false at damage or a failing read.
  bool chain(std::uint32_t first, std::uint64_t limit, std::vector<std::uint32_t>& clusters);
  /// The entries of a directory (first cluster 0: the root), up to its end mark, kept for the
  /// reader's life; nullptr when the directory is damaged or cannot be read before its end.
  const std::vector<FatEntry>* directory(std::uint32_t first_cluster);
  /// Finds the entry of a path (the root gives a directory entry without a name); 0 or -1.
  int find(const VolumePath& path, FatEntry& found, VolumePath* stored);

 private:
  // A directory read: its bytes and the slots of the entries of each name in capitals, so that
  // a name is found among thousands at once. Its entries are decoded only when it is listed: a
  // path looked up decodes the entries of its own names alone.
  struct Listing {
    std::vector<Byte> bytes;
    std::size_t slots = 0;  // the slots before the end mark
    NameTable<13> by_name;  // by the name as listed, in capitals, after its length
    bool decoded = false;   // whether entries holds every entry, in the order of their slots
    std::vector<FatEntry> entries;
  };
  /// A directory read and indexed; nullptr as for directory(). A directory the reader before
  /// this one had read is read again and only its changed slots are indexed anew.
  Listing* listing(std::uint32_t first_cluster);
  /// Reads a directory's bytes from the medium, up to the cluster that holds its end mark.
  int load_bytes(std::uint32_t first_cluster, std::vector<Byte>& bytes);
  /// Makes a listing of a directory's bytes read for the first time: every slot indexed.
  void index_listing(Listing& listing, std::vector<Byte> bytes) const;
  /// Reads a directory again into its listing, as load_bytes and index_listing would, a piece
  /// at a time: each piece is compared with what the listing holds at its place and only its
  /// changed slots are indexed anew, so that a large directory read again is not copied a
  /// second time. 0, or -1 as load_bytes (the listing is then of no use).
  int reload_listing(std::uint32_t first_cluster, Listing& listing);
  /// The entry a name finds in a listing: an exact match first, else the first
  /// case-insensitive one in byte order; false when none.
  bool match(const Listing& listing, const std::string& name, FatEntry& found) const;

  std::shared_ptr<ImageSource> image;
  FatLayout fat;
  // The directories read so far, by first cluster: a read-only medium does not change under
  // its reader, and every path looked up passes the root. The listings of the reader before,
  // when the same disk is read again, kept to be compared with what the disk holds now.
  std::map<std::uint32_t, Listing> earlier;
  std::map<std::uint32_t, Listing> directories;
  std::vector<Byte> scratch;  // the pieces of a directory read again
};

// A volume on the FAT image at a host path, read through the file seam.
class FatVolume : public Volume {
 public:
  /// A volume that is not read yet: reread() reads it (as the first insert of the diskette).
  /// A fixed disk keeps the image open once it is read: a re-read only forgets what was read,
  /// since the disk cannot be taken out (and the image is opened by no one but its holders).
  FatVolume(HostFiles& files, std::string path, bool fixed_disk = false)
      : host_files(&files), image_path(std::move(path)), keeps_source(fixed_disk) {}
  /// A fixed disk's volume read through an image already open (its writer's), not read yet.
  explicit FatVolume(std::shared_ptr<ImageSource> source)
      : keeps_source(true), kept_source(std::move(source)) {}

  int look_up(const VolumePath& path, VolumePath& stored) override;
  int list(const VolumePath& directory, std::vector<std::string>& names) override;
  int status(const VolumePath& path, FileStatus& result) override;
  std::unique_ptr<VolumeFile> open_for_reading(const VolumePath& path) override;
  int reread() override;

  /// The layout of the medium read last; only meaningful after a successful reread().
  const FatLayout& layout() const;

 private:
  HostFiles* host_files = nullptr;  // for opening the image by its path
  std::string image_path;
  std::shared_ptr<FatReader> reader;  // none while the drive is not ready
  bool keeps_source;
  std::shared_ptr<ImageSource> kept_source;  // a fixed disk's image, open once it was read
};
