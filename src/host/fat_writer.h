#pragma once
// A fixed-disk image (FAT12, FAT16 or FAT32 in the first primary partition of an MBR, on a disk
// without a partition table, or in a fixed VHD, whose footer is never touched) written file by
// file so that a crash at any instant leaves each file its old or its new self. A file's new
// data goes into free clusters, and the switch to it is ordered: data flushed; chain entered in
// every FAT copy and flushed; directory entry (first cluster, size, date and time) written in one
// sector and flushed; the old chain freed and flushed. A record beside the image names the
// clusters a crash between those steps could leave allocated and unused; the next open frees
// exactly those that nothing uses. The image is locked while the writer has it open.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/bytes.h"
#include "host/fat_encode.h"
#include "host/fat_layout.h"
#include "host/fat_stamp.h"
#include "host/fat_table.h"
#include "host/host_files.h"
#include "host/inflight_record.h"
#include "host/volume.h"

// How opening an image for writing ended.
enum class FatWriterOpen {
  opened,
  locked,          // another program (an emulator, another run) holds a lock on the image
  unreadable,      // it cannot be opened for reading and writing, or read
  not_fixed_disk,  // no FAT volume in it, or a diskette's (diskettes are never written)
  tidy_failed,     // the leftovers of an earlier run could not be set right
};

// How one step of writing a file ended.
enum class FatWrite {
  done,
  not_found,       // the directory is missing, or the name is that of a directory
  bad_name,        // the name cannot be a DOS short name
  directory_full,  // the fixed root directory (FAT12, FAT16) has no free entry
  disk_full,       // no free cluster is left for the data or for a directory's growth
  host_failure,    // a host call failed: the file system is as it was, or set right at next open
};

// A fixed-disk image open for writing. Owns its handle and its lock; not copyable.
class FatWriter {
 public:
  FatWriter(HostFiles& files, std::string image_path);
  ~FatWriter();
  FatWriter(const FatWriter&) = delete;
  FatWriter& operator=(const FatWriter&) = delete;

  /// Opens and locks the image, finds its volume, reads its FAT, and frees what the record of
  /// an interrupted earlier run names (and nothing uses). Nothing is written unless there is
  /// such a record. On a failure, message() says why, naming the image.
  FatWriterOpen open();
  /// What went wrong in open(), as one line for the user.
  const std::string& message() const { return failure; }
  /// The volume's layout, after a successful open().
  const FatLayout& layout() const { return fat; }

  // A file being written, until it is committed or discarded; pending = -1 when none was made.
  struct Created {
    FatWrite result = FatWrite::host_failure;
    int pending = -1;
  };
  /// Starts a file named name (put in capitals) in a directory (found without regard to case).
  /// Nothing on the disk changes until commit(). Fails at once for a bad name, a missing
  /// directory, a name taken by a directory, or a full fixed root directory.
  Created create_pending(const VolumePath& directory, std::string_view name);
  /// Adds bytes to a pending file; its whole clusters go into free clusters of the image, which
  /// nothing points at until commit(). disk_full when no free cluster is left.
  FatWrite write(int pending, const void* data, std::size_t size);
  /// The modification time the file gets (the time of the commit when none is given).
  void set_time(int pending, FileTime time);
  /// The date and time words the file's entry gets as they are, whatever they hold (a file
  /// copied from another FAT volume); they take the place of the time of set_time().
  void set_stamp(int pending, FatStamp stamp);
  /// Puts the file in place: a file of that name keeps its directory entry (and any long name
  /// that belongs to it) and gets the new data, size and time; otherwise a free entry is used,
  /// a subdirectory growing by a zeroed cluster when it has none. done, or a failure with the
  /// old file (or no file) still there. The pending file is gone either way.
  FatWrite commit(int pending);
  /// Forgets a pending file: the directory is as it was.
  void discard(int pending);
  /// Discards what is pending, writes FAT32's free-cluster count, removes the in-flight record
  /// and releases the image; false when something could not be written (the next open sets it
  /// right). The destructor calls it.
  bool finish();

 private:
  struct Pending {
    bool open = false;
    FatWrite failed = FatWrite::done;  // the first failure of a write, kept for the commit
    VolumePath directory;
    Byte name[ShortNameBytes] = {};
    std::vector<std::uint32_t> clusters;
    std::vector<Byte> tail;  // bytes not yet in a whole cluster
    std::uint64_t size = 0;
    bool has_time = false;
    FileTime time;
    std::optional<FatStamp> stamp;
  };
  // A directory's bytes and where they lie: the fixed root, or a chain of clusters.
  struct Directory {
    bool fixed_root = false;
    std::vector<std::uint32_t> clusters;
    std::vector<Byte> bytes;
  };
  // An entry found in a directory.
  struct Found {
    std::uint32_t slot = 0;
    bool is_directory = false;
    std::uint32_t first_cluster = 0;
  };

  bool read_at(std::int64_t offset, void* buffer, std::size_t size);
  bool write_at(std::int64_t offset, const void* buffer, std::size_t size);
  bool sync_image();
  std::int64_t slot_offset(const Directory& directory, std::uint32_t slot) const;
  /// Reads a directory from its first cluster (0: the root).
  bool read_directory(std::uint32_t first_cluster, Directory& directory);
  /// Finds a name among a directory's entries, as its 11 stored bytes without regard to case.
  bool find_entry(const Directory& directory, const Byte name[ShortNameBytes], Found& found);
  /// The directory a path names.
  FatWrite resolve(const VolumePath& path, Directory& directory);
  /// A free entry of a directory (deleted or unused); false when there is none.
  bool free_slot(const Directory& directory, std::uint32_t& slot);
  /// The clusters of a chain as the FAT in memory has it, each once.
  std::vector<std::uint32_t> chain_of(std::uint32_t first) const;
  /// Takes a free cluster for a pending change; 0 when the disk is full.
  std::uint32_t allocate();
  /// Writes the bytes of whole clusters into newly taken clusters of the pending file.
  FatWrite write_clusters(Pending& file, const Byte* bytes, std::size_t cluster_count);
  /// Writes the FAT sectors that changed to every copy, then flushes.
  bool write_fat();
  /// Writes the record beside the image and flushes it (and its directory, when it is new).
  bool write_record(const InflightRecord& record);
  /// Frees what a record names and nothing uses, and makes every FAT copy agree on it; false
  /// when that could not be read or written.
  bool tidy(const InflightRecord& record);
  /// Marks every cluster reachable from the root: the directories' chains and their files'.
  bool mark_referenced(std::vector<bool>& referenced);
  /// FAT32's free-cluster count, set to unknown before the first change, right at the end.
  bool write_free_count(bool known);
  /// Gives the pending file's clusters back to the free ones.
  void release(Pending& file);

  HostFiles& host_files;
  std::string image_path;
  std::string failure;
  int handle = -1;
  FatLayout fat;
  std::uint32_t volume_serial = 0;
  std::unique_ptr<FatTable> table;
  std::vector<bool> reserved;  // free clusters that a pending file has taken
  std::uint32_t next_free = 2;
  std::vector<Pending> pendings;
  bool broken = false;         // memory and disk may differ: every later change is refused
  bool count_unknown = false;  // FAT32's free count was set to unknown in this run
  int record_handle = -1;
  bool record_used = false;  // the record was written or tidied in this run
};
