#pragma once
// Disks reached over NBD: images in the emulators' own formats (qcow2, VMDK, VDI, VHDX, dynamic
// VHD), served by a qemu-nbd that the run starts on them, and disks on NBD servers named by
// their URIs. Either is read and written as an image file is, through the file layer's calls
// for served disks.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "disk/writable_image.h"
#include "platform/host_files.h"

// A format of the emulators that QEMU's block layer reads and writes.
struct EmulatorFormat {
  const char* qemu_name;  // what qemu-nbd's --format calls it
  const char* what;       // as a message names it: "a qcow2 image"
};

/// The emulator's format that a file's first bytes announce (512 of them, or all of a shorter
/// file); nullptr for any other file.
const EmulatorFormat* emulator_format(const unsigned char* head, std::size_t got);

/// Whether a drive's path is the URI of a disk on an NBD server (nbd://, nbds://, nbd+unix://,
/// nbds+unix://), not a host path.
bool is_nbd_uri(const std::string& path);

/// A URI as one file name, for the record of a change on the disk it names: letters, digits,
/// '-', '_' and '.' stay, every other byte is %XX; a long one is cut and ends in a hash of the
/// whole.
std::string uri_file_name(const std::string& uri);

// A disk open on an NBD server, read and written at any offset; its flush is NBD's flush, the
// barrier that the writer's order of steps rests on. Closes the disk (and so ends a server
// started for it) when it goes or is released.
class ServedImage : public WritableImage {
 public:
  /// Over a disk of the file layer, which this image closes, served for writing or for reading
  /// alone; its length is asked once.
  ServedImage(HostFiles& files, DiskHandle disk, bool writable);
  ~ServedImage() override;
  ServedImage(const ServedImage&) = delete;
  ServedImage& operator=(const ServedImage&) = delete;

  int read_at(std::int64_t offset, void* buffer, std::size_t size) override;
  std::int64_t size() const override { return length; }
  int write_at(std::int64_t offset, const void* buffer, std::size_t size) override;
  int flush() override;
  void flush_ahead() override;
  void release() override;
  /// Lets go of the blocks kept of a disk that another program may have changed during a wait:
  /// the next reads ask the server again.
  void forget() override;
  /// The process of the server the run started for this disk, which holds the image on the
  /// run's behalf; 0 when the run started none.
  int server_process() const { return server; }
  /// The note beside the image that it is served for writing, removed once the server ended
  /// with every request answered; empty for none.
  std::string serving_note;

 private:
  // A block of the disk as this connection last read or wrote it.
  struct KeptBlock {
    std::vector<unsigned char> bytes;
    std::uint64_t used = 0;  // when it was last read, for letting go of the longest unused
  };
  /// Keeps the bytes of a block read from the server.
  void keep(std::int64_t number, const unsigned char* bytes, std::size_t size);
  /// Lets go of every kept block and written span.
  void drop_kept() {
    kept.clear();
    written.clear();
    written_bytes = 0;
  }
  // Bytes this run wrote to the disk, as one write gave them.
  struct WrittenSpan {
    std::int64_t offset = 0;
    std::vector<unsigned char> bytes;
  };
  /// Keeps what a write wrote, in place of any older span it overlaps; the oldest go once the
  /// spans hold more than their share.
  void keep_written(std::int64_t offset, const unsigned char* bytes, std::size_t size);
  /// Copies the bytes from offset out of the written spans; false, nothing copied, unless they
  /// hold all of them.
  bool read_written(std::int64_t offset, unsigned char* out, std::size_t size) const;
  /// Notes that a request failed: nothing kept of the disk is believed any longer.
  void failed();

  HostFiles& host_files;
  DiskHandle disk;
  std::int64_t length = 0;
  int server = 0;
  // A disk served by the run's own qemu-nbd changes only through this connection: the server
  // takes one client and holds QEMU's lock on the image. The blocks of its small reads (the
  // sectors of directories and FATs, read again and again in a commit) are kept, and written
  // through; each would otherwise cost a round trip to the server. Served for writing, the image
  // is held under QEMU's lock, which the server's own tables rely on as well, and they are kept
  // for the whole run; served for reading, without the lock, they are kept until a wait. A disk
  // on a server that others may reach is always read from it; a failure lets go of them all.
  bool keeps_blocks = false;
  bool kept_through_waits = false;
  std::unordered_map<std::int64_t, KeptBlock> kept;
  std::uint64_t reads = 0;
  // Where the disk is held under the lock, the files' data this run wrote lately is kept too:
  // linking reads the libraries back as soon as they are in place, and each read of them would
  // otherwise wait for the server.
  std::deque<WrittenSpan> written;
  std::size_t written_bytes = 0;
  bool any_failure = false;
};

// How reaching a drive's disk over NBD ended.
enum class ServeResult {
  Served,       // the disk is open
  NotServed,    // the path needs no server: a directory, a raw image, a device, nothing at all
  ToolMissing,  // an image of an emulator's format, and no qemu-nbd to serve it
  Locked,       // another program (an emulator, another run) holds QEMU's lock on the image
  Failed,       // the server refused the disk, or it cannot be reached
};

/// Opens the disk at a drive's path over NBD when it needs a server: an image in an emulator's
/// format (qemu-nbd started on it in that format, read only or read and written) or an NBD URI.
/// On Served, disk is open; on ToolMissing, Locked and Failed, message says why in one line that
/// names the path ("disk.qcow2 is a qcow2 image: install qemu-utils to use it").
ServeResult serve_disk(HostFiles& files, const std::string& path, bool writable,
                       std::shared_ptr<ServedImage>& disk, std::string& message);
