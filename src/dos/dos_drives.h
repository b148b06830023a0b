#pragma once
// DOS drives on host directories and disk images: the drive map, diskette stacks, and DOS path
// resolution.

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "disk/fat/fat_writer.h"
#include "disk/volume.h"
#include "dos/directory_lock.h"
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
  std::string path;                   // absolute host path
  std::unique_ptr<Volume> volume;     // null for a host directory
  bool unread = true;                 // the volume is read before its next use
  std::unique_ptr<FatWriter> writer;  // a fixed-disk image of C: to Z:, open for writing
  // A host directory's handle, opened at its first use after it was inserted and closed at the
  // next insert prompt (the user may put another diskette in then); -1 while none is open.
  int handle = -1;
};

// Where a file to be written on a fixed-disk image goes: the image's writer, the directory as
// the volume stores it, and the name as it was given.
struct ImageTarget {
  FatWriter* writer = nullptr;
  VolumePath directory;
  std::string name;
};

// Where an existing DOS path leads: a host path on a directory drive, or a path on the volume of
// an image drive with its names as the volume stores them.
struct DosLocation {
  std::string host_path;
  Volume* volume = nullptr;
  VolumePath volume_path;
  // In a held library directory: its handle and the file's host name there, through which the
  // file is reached (host_path is then only its spelling). -1 elsewhere.
  int directory_handle = -1;
  std::string name;
};

// Where a file that is to be written goes on a directory drive: its host directory, and that
// directory's handle when it is a held library directory (-1 elsewhere), and its host name.
struct WriteTarget {
  std::string host_path;
  std::string host_directory;
  int directory_handle = -1;
  std::string name;
};

// The drives of one run: which directory is in each drive, the current drive and directory.
class DosDrives {
 public:
  /// Builds the drives from the map and the host working directory (absolute). Drive A: that the
  /// map does not give is the working directory. A path that the host finds is no directory is
  /// a disk image, read when it is first used. The current drive is the one whose directory
  /// holds the working directory most closely, as the host finds them (links followed); when
  /// none does, A: if it holds an image, else C:. A directory the host cannot look up is taken
  /// for one that holds nothing.
  DosDrives(HostFiles& files, DriveMap map, std::string working_directory);
  ~DosDrives();
  DosDrives(const DosDrives&) = delete;
  DosDrives& operator=(const DosDrives&) = delete;

  /// The host file services every access goes through.
  HostFiles& files() { return host_files; }
  /// The current DOS drive, 0 = A:.
  int current_drive() const { return current; }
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
  /// Whether the drive a DOS path names holds a disk image now; asks nothing of the medium.
  bool on_image(std::string_view dos_path) const;
  /// Opens every disk image of C: to Z: for writing and locks it for the rest of the run,
  /// setting right what an interrupted earlier run left. False, with a message for the user,
  /// when one cannot be opened: locked by another program, a diskette image, unreadable.
  bool open_fixed_disks(std::string& message);
  /// Resolves a DOS path for a file to be written on a fixed-disk image: every directory must
  /// exist. False for any other drive, or when the path names no file that could be written.
  bool resolve_image_for_writing(std::string_view dos_path, ImageTarget& target);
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

  /// A number for the next temporary file name, different at every call of this run.
  unsigned long next_temporary_number() { return temporary_names++; }

  /// Resolves a DOS path to the host path of an existing file or directory; false when any
  /// component is missing, the drive is unmapped, empty or an image (which has no host path),
  /// or the path leaves nothing to open.
  bool resolve_existing(std::string_view dos_path, std::string& host_path);
  /// Resolves a DOS path to an existing file or directory on a directory or an image drive;
  /// false as resolve_existing, or when the image cannot be read.
  bool locate_existing(std::string_view dos_path, DosLocation& location);
  /// Opens a file of an image drive for reading; nullptr when the path names no file there.
  std::unique_ptr<VolumeFile> open_image_file(std::string_view dos_path);

  /// Keeps a file of an image drive open under a handle number that no host handle has; the
  /// handle.
  int keep_image_handle(std::unique_ptr<VolumeFile> file);
  /// The image file kept under a handle, or nullptr when the handle is a host one.
  VolumeFile* image_handle(int handle);
  /// Closes an image file kept under a handle; false when the handle is a host one.
  bool close_image_handle(int handle);
  /// Resolves a DOS path for a file that is to be written: every directory must exist; an
  /// existing file keeps its host name, a new one is named in capitals. Also gives the host
  /// directory that holds it. False on an image drive, which has no host directory: a diskette
  /// image is never written, and a hard-disk image is written through resolve_image_for_writing.
  bool resolve_for_writing(std::string_view dos_path, std::string& host_path,
                           std::string& host_directory);
  /// The same, also giving the names in the host directory as they were when it was looked in.
  bool resolve_for_writing(std::string_view dos_path, std::string& host_path,
                           std::string& host_directory, std::vector<std::string>& directory_names);
  /// The same, giving the target with the handle of a held library directory that holds it.
  bool resolve_for_writing(std::string_view dos_path, WriteTarget& target,
                           std::vector<std::string>& directory_names);

  /// Resolves a library directory once and holds it for the rest of the run: takes its lock
  /// and keeps the locked handle, through which every later open, creation, rename and removal
  /// of a name directly in it goes, so that the files stay in this directory even when its path
  /// is later made to lead elsewhere. Unavailable when the path names no directory or the host
  /// keeps no lock there (it is then used by its path, as any other directory).
  DirectoryLockResult hold_library_directory(std::string_view dos_path);
  /// Removes the temporary files that ended runs left in the held library directories.
  void remove_stale_temporaries() { locks.remove_stale_temporaries(); }
  /// The handle of a held library directory by its host path, or -1.
  int held_directory(const std::string& host_path) const;

 private:
  /// The drive a DOS path names and its components after the drive, . dropped; false for a
  /// character before the colon that is no drive letter.
  bool split(std::string_view dos_path, int& drive, std::vector<std::string>& parts) const;
  /// The medium now in the drive, or nullptr for an empty or unmapped drive.
  DriveMedium* inserted_medium(int drive);
  const DriveMedium* inserted_medium(int drive) const;
  /// Applies the components on a volume: each name must exist, and .. goes up from an existing
  /// directory, never above the root. The path as the volume stores it; false when it fails.
  static bool walk_volume(Volume& volume, const std::vector<std::string>& parts,
                          VolumePath& stored);
  /// Follows the first count components from the drive's root: each name must exist, and ..
  /// goes up from an existing directory, never above the root. False when the walk fails.
  bool walk(const std::string& root, const std::vector<std::string>& parts, std::size_t count,
            std::string& host_path);
  /// Finds a name in a host directory: exact match first, else the first case-insensitive one.
  bool find_entry(const std::string& directory, const std::string& name, std::string& found);
  /// Finds a name in a held directory by its handle, as find_entry does.
  bool find_entry_at(int directory, const std::string& name, std::string& found);
  /// The handle of the host directory now in the drive, opened at its first use since it was
  /// inserted; -1 for an image, an empty drive, or a directory the host does not open.
  int root_handle(int drive);
  /// The handle through which names directly in a host directory of the drive are reached: a
  /// held library directory's, or the drive directory's own for its root; -1 for any other.
  int directory_handle(int drive, const std::string& root, const std::string& directory);
  /// Closes the handle of a drive directory that is taken out.
  void close_root(DriveMedium& medium);
  /// The held library directory that a component in a host directory names, as find_entry
  /// would find it (exact spelling first), without asking the host: a held directory is the
  /// one resolved when it was locked, whatever the path has become since. False when none is.
  bool held_component(const std::string& directory, const std::string& name,
                      std::string& host_path) const;

  HostFiles& host_files;
  std::array<std::vector<DriveMedium>, DriveCount> drives;
  std::array<std::size_t, DriveCount> inserted{};  // index into a stack; past the end = empty
  int current = 2;
  std::vector<std::string> current_directory;  // components below the current drive's root
  unsigned long temporary_names = 0;           // temporary file names handed out so far
  std::map<int, std::unique_ptr<VolumeFile>> image_handles;
  int next_image_handle = 0;
  // The held library directories: the host path each was resolved to, and its locked handle
  // (owned by locks). Two paths to one directory share the handle.
  std::map<std::string, int> held_directories;
  DirectoryLocks locks;
  std::string record_directory;
  std::vector<std::string> notes;  // notes of writers that were closed
};
