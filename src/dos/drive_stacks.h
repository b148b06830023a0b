#pragma once
// The DOS drives' media: which directory or disk image is in each drive, the diskette stacks of
// A: and B:, the current drive and directory, and the writers of the fixed-disk images.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "disk/fat/fat_writer.h"
#include "disk/volume.h"
#include "platform/host_files.h"

inline constexpr int DriveCount = 26;

// The paths given for each drive letter (index 0 = A:): host directories or disk images (files
// or block devices). A: and B: may hold a stack of diskettes; every other drive holds at most
// one path.
struct DriveMap {
  std::array<std::vector<std::string>, DriveCount> directories;
};

// One diskette or disk that can be in a drive: a host directory, or a disk image read as a
// volume; a hard-disk image of C: to Z: is also written, through its writer.
struct DriveMedium {
  std::string path;                   // absolute host path, or the URI of a disk on a server
  std::string member;                 // a diskette of an archive: its name there; else empty
  std::unique_ptr<Volume> volume;     // null for a host directory
  bool unread = true;                 // the volume is read before its next use
  std::unique_ptr<FatWriter> writer;  // a fixed-disk image of C: to Z:, open for writing
  // A host directory's handle, opened at its first use after it was inserted and closed at the
  // next insert prompt (the user may put another diskette in then); none while none is open.
  DirectoryHandle handle{};
};

// What is in each drive of one run, and which drive and directory are current.
class DriveStacks {
 public:
  /// Builds the stacks from the map and the host working directory (absolute). Drive A: that
  /// the map does not give is the working directory. A path that the host finds is no directory
  /// is a disk image, read when it is first used; an archive of diskettes for A: or B: is read
  /// now, each of its diskettes one more in the drive's stack. The current drive is the one whose
  /// directory holds the working directory most closely, as the host finds them (links followed);
  /// when none does, A: if it holds an image, else C:. A directory the host cannot look up is taken
  /// for one that holds nothing.
  DriveStacks(HostFiles& files, DriveMap map, const std::string& working_directory);
  /// Closes the drives' directories; the images close with their volumes and writers.
  ~DriveStacks() { close_roots(); }
  DriveStacks(const DriveStacks&) = delete;
  DriveStacks& operator=(const DriveStacks&) = delete;

  /// The current DOS drive, 0 = A:.
  int current_drive() const { return current; }
  /// The components of the current directory below the current drive's root.
  const std::vector<std::string>& current_directory() const { return current_components; }
  /// Inserts the next diskette of a stacked drive; after the last one the drive is empty. A
  /// drive given once that holds an image is read afresh at its next use, since the user may
  /// have changed the diskette in it.
  void insert_next_diskette(int drive);
  /// The host path (absolute) of the diskette or disk now in the drive; empty for an empty or
  /// an unmapped drive.
  std::string inserted_path(int drive) const;
  /// The host paths of a stacked drive's diskettes from the one now in it to the last. Empty for
  /// a drive given once, which holds one diskette whatever is put in it, and for a spent stack.
  std::vector<std::string> diskettes_left(int drive) const;
  /// The host directory now in the drive, or the empty string for an image, an empty or an
  /// unmapped drive.
  std::string drive_directory(int drive) const;
  /// The volume now in the drive when it holds a disk image, read first when it was just
  /// inserted; nullptr for a directory, an empty or an unmapped drive.
  Volume* drive_volume(int drive);
  /// Whether the drive holds a disk image now; asks nothing of the medium.
  bool holds_image(int drive) const;
  /// The writer of the fixed-disk image now in the drive, open for writing; nullptr for any
  /// other drive.
  FatWriter* drive_writer(int drive);
  /// The handle of the host directory now in the drive, opened at its first use since it was
  /// inserted; none for an image, an empty drive, or a directory the host does not open.
  DirectoryHandle root_handle(int drive);
  /// Closes the handles of every drive's directory; each is opened again at its next use.
  void close_roots();

  /// Opens every disk image of C: to Z: for writing and locks it for the rest of the run,
  /// setting right what an interrupted earlier run left. False, with a message for the user,
  /// when one cannot be opened: locked by another program, a diskette image, unreadable.
  bool open_fixed_disks(std::string& message);
  /// Says that a writer changed its image: the drive's volume is read afresh at its next use.
  void image_changed(const FatWriter* writer);
  /// Says that the program waits for a key: the images written are read again before the next
  /// write, since other programs may use them meanwhile.
  void key_awaited();
  /// The lines the image writers have for standard error (notes, and why one stopped), each
  /// once.
  std::vector<std::string> take_notes();
  /// Where the record of a change on a block device is kept (the user's state directory).
  void set_record_directory(std::string directory) { record_directory = std::move(directory); }

 private:
  /// The medium now in the drive, or nullptr for an empty or unmapped drive.
  DriveMedium* inserted_medium(int drive);
  const DriveMedium* inserted_medium(int drive) const;
  /// Puts the diskettes of an archive given for a diskette drive into media, one each, in
  /// stack order; false, adding none, for a path that is no archive of several diskettes (a
  /// compressed image is read as an image is).
  bool add_archived_diskettes(const DriveMedium& given, std::vector<DriveMedium>& media);
  /// Closes the handle of a drive directory that is taken out.
  void close_root(DriveMedium& medium);

  HostFiles& host_files;
  std::array<std::vector<DriveMedium>, DriveCount> drives;
  std::array<std::size_t, DriveCount> inserted{};  // index into a stack; past the end = empty
  int current = 2;
  std::vector<std::string> current_components;  // below the current drive's root
  std::string record_directory;
  std::vector<std::string> notes;  // notes of writers that were closed
};
