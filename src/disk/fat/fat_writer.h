#pragma once
// A fixed-disk image (FAT12, FAT16 or FAT32 in the first primary partition of an MBR, on a disk
// without a partition table, in a fixed VHD, whose footer is never touched, or on a block
// device) written file by file so that a crash at any instant leaves each file its old or its
// new self, and so that no other program that uses the image, no record left behind and no
// damage already in it can make the writer destroy a file.
//
// A file's new data goes into free clusters; the switch to it is ordered, each step made to last
// before the one that depends on it: a record beside the image naming every cluster the change
// puts at risk (a directory's new cluster zeroed on the disk first); the chains in every FAT
// copy, flushed with the data, which nothing points at yet; the directory entries, each in one
// sector; the old chains freed, but for clusters another entry shares. The files of one
// diskette go together: one record and one flush a step for all of them. The record is removed
// once the change is done: it exists only while a change is under way.
//
// The writer trusts only what it has just read: after every key wait (and before its first
// write) it reads the FAT and the directories again and looks for other programs that hold the
// image open, and just before a change it compares what it is about to change with the disk.
// If another program changed or holds the image, it writes nothing more.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/bytes.h"
#include "disk/fat/cluster_references.h"
#include "disk/fat/fat_directory.h"
#include "disk/fat/fat_encode.h"
#include "disk/fat/fat_layout.h"
#include "disk/fat/fat_stamp.h"
#include "disk/fat/fat_table.h"
#include "disk/fat/inflight_record.h"
#include "disk/image_source.h"
#include "disk/volume.h"
#include "disk/writable_image.h"
#include "platform/host_files.h"
#include "platform/open_holders.h"

// How opening an image for writing ended.
enum class FatWriterOpen {
  Opened,
  Locked,         // another program (an emulator, another run) holds a lock on the image
  HeldOpen,       // another process holds the image open
  Unreadable,     // it cannot be Opened for reading and writing, or read
  NotFixedDisk,   // no FAT volume in it, or a diskette's (diskettes are never written)
  RecordRefused,  // something that is not this image's record lies where the record goes
  CannotRecord,   // the record cannot be made where it goes (a directory not writable)
  TidyFailed,     // the leftovers of an earlier run could not be set right
};

// How one step of writing a file ended.
enum class FatWrite {
  Done,
  NotFound,       // the directory is missing, or the name is that of a directory
  BadName,        // the name cannot be a DOS short name
  DirectoryFull,  // the fixed root directory (FAT12, FAT16) has no free entry
  DiskFull,       // no free cluster is left for the data or for a directory's growth
  Stopped,        // another program changed or holds the image: nothing more is written
  HostFailure,    // a host call failed: the file system is as it was, or set right at next open
};

// What the writer needs to know of its place in the run.
struct FatWriterSettings {
  /// Where the record is kept when not beside the image (a block device's or a disk's on an NBD
  /// server: the user's state directory, made when missing); empty: beside the image's real
  /// file.
  std::string record_directory;
  /// What the record's name there starts with before the volume's serial number (a disk on a
  /// server: its URI as a file name); empty for a block device.
  std::string record_name;
  /// Processes besides this one that may hold the image open (a server this run started).
  std::vector<int> left_out;
};

// A fixed-disk image open for writing. Owns its handle and its lock; not copyable.
class FatWriter {
 public:
  FatWriter(HostFiles& files, std::string image_path, FatWriterSettings settings = {});
  ~FatWriter();
  FatWriter(const FatWriter&) = delete;
  FatWriter& operator=(const FatWriter&) = delete;

  /// Opens and locks the image, finds its volume, makes sure no other process holds it and that
  /// its record can be kept, and sets right what the record of an interrupted earlier run names
  /// (and nothing uses). Nothing is written unless there is such a record. On a failure,
  /// message() says why, naming the image.
  FatWriterOpen open();
  /// Opens over an image that the caller made (a disk served over NBD, whose flush is NBD's) as
  /// open() does, but takes no lock of its own: the server takes its own (qemu-nbd QEMU's image
  /// lock), or it is the server's part to serve the disk to one client at a time. Other holders
  /// are looked for when the path names an image file (settings.left_out leaving out the server
  /// this run started); the image is released with the writer.
  FatWriterOpen open(std::shared_ptr<WritableImage> served);
  /// What went wrong in open(), as one line for the user.
  const std::string& message() const { return failure; }
  /// The volume's layout, after a successful open().
  const FatLayout& layout() const { return fat; }
  /// The image as the drive reads its files, through this writer's own handle (so that the run
  /// opens the image once), after a successful open(); forgotten after every change.
  std::shared_ptr<ImageSource> reading_source() const { return reading; }
  /// Says that the program waited for a key: other programs may have used the image since, so
  /// everything is read again before the next write.
  void key_awaited() { stale = true; }
  /// The lines for standard error that the writer has to say (notes, and why it stopped), each
  /// once; the list is emptied.
  std::vector<std::string> take_notes();

  // A file being written, until it is committed or discarded; pending = -1 when none was made.
  struct Created {
    FatWrite result = FatWrite::HostFailure;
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
  /// Says that a pending file's last bytes were written: its data goes into clusters now, the
  /// last one padded with zeros, so that a file waiting for its commit holds no bytes in memory.
  /// Later writes to it fail.
  FatWrite data_complete(int pending);
  /// Puts the file in place: a file of that name keeps its directory entry (and any long name
  /// that belongs to it) and gets the new data, size and stamps; otherwise a free entry is used,
  /// a subdirectory growing by a zeroed cluster when it has none. done, or a failure with the
  /// old file (or no file) still there. The pending file is gone either way.
  FatWrite commit(int pending);
  // How putting several files in place together ended: the first `placed` of them are in place;
  // result is Done, or why the next one is not (it and those after it are as they were).
  struct Committed {
    std::size_t placed = 0;
    FatWrite result = FatWrite::Done;
  };
  /// Puts the pending files in place together, in their order, as commit() puts one: one
  /// record and one flush for each step of the change for all of them, each entry switched in
  /// one sector, so that after any cut each file is old or new. At the first file that fails,
  /// the files before it are put in place; it and those after it are not. Every pending file
  /// given is gone afterwards.
  Committed commit_together(const std::vector<int>& files);
  /// Forgets a pending file: the directory is as it was.
  void discard(int pending);
  /// Discards what is pending and releases the image; false when something could not be set
  /// right (the next open does it). The destructor calls it.
  bool finish();

 private:
  // The image as far as the volume goes: reads anywhere, writes only inside the volume.
  class VolumeImage;
  struct Pending {
    bool open = false;
    FatWrite failed = FatWrite::Done;  // the first failure of a write, kept for the commit
    VolumePath directory;
    Byte name[ShortNameBytes] = {};
    std::vector<std::uint32_t> clusters;
    std::vector<Byte> tail;  // bytes not yet in a whole cluster
    std::uint64_t size = 0;
    bool has_time = false;
    FileTime time;
    std::optional<FatStamp> stamp;
    bool complete = false;  // its last bytes are written: every later write fails
  };
  // Where a pending file's entry goes, and what the change does to the FAT.
  struct Placement {
    DirectoryOnDisk* directory = nullptr;  // the directory as the change makes it
    std::uint32_t slot = 0;
    bool replacing = false;
    std::uint32_t grown_from = 0;  // a directory's last cluster before it grows (0: it does not)
    std::uint32_t grown_by = 0;    // the zeroed cluster it grows by
    std::vector<std::uint32_t> old_chain;
  };
  // One sector of a directory that a change writes entries into: as this writer read it (zeros
  // in a directory's new cluster) and as the switch makes it, and where it lies among the
  // directory's bytes.
  struct EntrySector {
    std::vector<Byte> before;
    std::vector<Byte> after;
    DirectoryOnDisk* directory = nullptr;
    std::size_t in_directory = 0;
  };
  // What a change altered of a directory this writer holds, to be put back should the change
  // not take place: its length, its free slot, and the names it added.
  struct DirectoryBefore {
    std::size_t bytes = 0;
    std::size_t clusters = 0;
    std::uint32_t free_from = 0;
    std::vector<std::pair<ShortNameKey, std::uint32_t>> added;  // names new in it, and slots
  };
  // A change of one or more files: where each entry goes, the directories as the change makes
  // them, the directory sectors it writes, the FAT sectors as they were before, and the record
  // that names what the change puts at risk.
  struct Change {
    std::vector<Pending*> files;
    std::vector<Placement> placements;
    std::map<DirectoryOnDisk*, DirectoryBefore> directories;  // those it writes entries into
    std::map<std::int64_t, EntrySector> sectors;              // by their offset in the image
    std::map<std::uint32_t, std::vector<Byte>> fat_before;    // the FAT sectors it changes, as read
    std::string record_path;
    FileHandle record_handle;  // the record while the change is under way
  };

  /// The rest of an open, over the whole image: its volume found, other holders looked for
  /// (unless the kernel said that no one has it open: alone), a left record set right.
  FatWriterOpen open_volume(std::shared_ptr<VolumeImage> volume, bool alone);
  /// Reads everything again when the program waited since the last write; false when another
  /// process holds the image (the writer has stopped) or it cannot be read.
  bool refresh();
  /// Stops every later change, saying why on standard error.
  void stop(const std::string& why);
  /// What standard error says when another program changed the image under the writer.
  std::string changed_by_other() const;
  /// The message that names another process holding the image, or "" when none does.
  std::string other_holder() const;
  /// The directory a path names, read once after each wait; nullptr with the result.
  DirectoryOnDisk* directory_of(const VolumePath& path, FatWrite& result);
  /// Takes a free cluster for a pending change; 0 when the disk is full.
  std::uint32_t allocate();
  /// Writes the bytes of whole clusters into newly taken clusters of the pending file.
  FatWrite write_clusters(Pending& file, const Byte* bytes, std::size_t cluster_count);
  /// Gives the pending file's clusters back to the free ones.
  void release(Pending& file);
  /// Finds where the file's entry goes in the directory as the change makes it so far; a
  /// directory that must grow takes and zeroes a cluster.
  FatWrite place(Change& change, Pending& file, Placement& placement);
  /// The raw entry the file gets in its slot, from the slot's bytes as they are.
  void fill_entry(const Pending& file, const Placement& placement, Byte* raw) const;
  /// Whether the change already writes a file of this name in this directory.
  bool in_change(const Change& change, const Pending& file) const;
  // The steps of a commit, in their order; a step that fails leaves the disk as it was, or as
  // the next open sets right.
  /// Reads everything again after a wait and writes what is left of the data, its last cluster
  /// padded with zeros.
  FatWrite write_tail(Pending& file);
  /// Learns once which clusters the volume's entries reference.
  FatWrite walk_references();
  /// Adds a file to the change in memory: its place, its chain and the directory's growth in
  /// the FAT, its entry in the directory's sector.
  FatWrite stage_file(Change& change, Pending& file);
  /// Compares the entries' sectors and the FAT sectors the change alters with the disk; stops
  /// the writer when another program changed them.
  FatWrite check_unchanged(Change& change);
  /// The record of a change: every chain it puts at risk.
  InflightRecord record_of(const Change& change) const;
  /// Flushes the data, then makes the record beside the image.
  FatWrite write_record(Change& change);
  /// Writes the chains into every FAT copy and flushes them.
  FatWrite enter_chains(Change& change);
  /// FAT32's free-cluster count as it will be once the old chains are freed; none when unknown.
  std::optional<std::uint32_t> free_count_after(const Change& change) const;
  /// Writes the entries' sectors (and FAT32's count) and flushes them: the files are switched.
  FatWrite switch_entries(Change& change);
  /// Brings the directories and the references this writer holds in line with the switch.
  void follow_switch(Change& change);
  /// Undoes a change whose entries did not switch: the FAT as it was, then no record; when an
  /// entry cannot be told old, the record stays for the next open. Always FatWrite::HostFailure.
  FatWrite undo_unswitched(Change& change);
  /// Frees the old chains, now leftovers, and removes the record; a failure keeps the record
  /// for the next open, which frees what nothing uses.
  void free_old_chains(Change& change);
  /// Frees what the old chains hold that nothing else references, noting clusters another
  /// entry shares; false when the FAT cannot be written or another program changed it.
  bool free_unreferenced(const Change& change);
  /// Gives back what the change took and forgets its files; the directories this writer holds
  /// are put back as they were unless the change took place.
  void end_change(Change& change, bool switched);
  /// The record's path for this image.
  std::string record_path() const;
  /// Looks at a left record at open and sets right what it names; the open's result.
  FatWriterOpen look_at_record();
  /// Frees what a record names and nothing uses (or changes nothing when it no longer matches
  /// the image); false when that could not be read or written.
  bool repair(const InflightRecord& record);
  /// Reads FAT32's free-cluster count (a hint), when the volume keeps one.
  void read_free_count();
  /// Writes FAT32's free-cluster count: the count given, or "unknown".
  bool write_free_count(std::optional<std::uint32_t> count);
  /// Whether the runner can make the record where it goes; false with the message.
  bool record_place_writable();

  HostFiles& host_files;
  std::string image_path;
  FatWriterSettings settings;
  std::string failure;
  FileHandle handle;
  std::uint64_t image_device = 0;  // which file the image is, to find other holders
  std::uint64_t image_node = 0;
  bool has_image_file = false;  // the image is a host file or device (not a disk on a server)
  bool kernel_tells = false;    // a lease on the writer's own handle says whether it is alone
  std::shared_ptr<WritableImage> image;
  std::shared_ptr<CachedImage> reading;  // the image as the drive's files are read from it
  FatLayout fat;
  std::uint32_t volume_serial = 0;
  std::unique_ptr<FatTable> table;
  std::unique_ptr<OpenWatch> watch;  // who opened a served image since the last look
  ClusterReferences references;
  std::map<std::string, DirectoryOnDisk> directories;  // by path in capitals, read since the wait
  std::vector<Byte> compare_scratch;  // a directory read again is compared through it
  std::map<std::string, DirectoryOnDisk> earlier_directories;  // read before it, to compare
  std::unordered_set<std::uint32_t> reserved;  // free clusters that a pending file took
  std::uint32_t next_free = 2;
  std::vector<Pending> pendings;
  std::optional<std::uint32_t> free_count;  // FAT32's free-cluster count as this run knows it
  bool stale = true;                        // the program waited since everything was last read
  bool broken = false;  // memory and disk may differ, or another program has the image
  std::vector<std::string> notes;
};
