#include "transfer/library_copy.h"
// Copying the library files of a diskette into the library directory, dates kept.
//
// Every copy is written under a temporary name and put in place only when it is whole: a copy
// whose write falls short, or whose source cannot be read to its end, is discarded, and the
// library directory keeps the file it had before (or none). The whole copies of a diskette are
// flushed to disk and put in place together, in their order, when the walk of its list ends:
// one flush after another lets the disk write them out far faster than a flush after each copy.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cp437.h"
#include "base/exit_status.h"
#include "console/activity.h"
#include "console/console.h"
#include "console/errors.h"
#include "console/screens.h"
#include "dos/directory_lock.h"
#include "transfer/manifest.h"
#include "transfer/paths.h"

namespace {

constexpr bool Narrow = false;
constexpr bool Wide = true;

// How copying one file, or a diskette's whole list, ended inside the copy.
enum class FileCopy : std::int16_t {
  Done = 1,
  Failed = 0,        // a file that cannot be opened, created or read
  NoManifest = -1,   // the diskette has no manifest that can be read
  ShortWrite = -2,   // the copy took less than was read
  NotLinkable = -3,  // a listed name that no library id gives
};

// Whether every name the manifest lists is a library file name. The index on disk changes
// only when the whole installation has run, and a file of any other name could never be
// linked: a diskette listing one would replace a user's README.TXT, or its own INDEX.VSL, in
// the library directory for nothing.
bool lists_only_libraries(const ProgramState& state) {
  for (const ManifestEntry& row : state.Manifest) {
    if (row.name[0] == 0) break;
    if (!is_library_file_name(row.name.data())) return false;
  }
  return true;
}

// A whole copy waiting to be put in place, and what the run report says of it once it is.
struct WholeCopy {
  std::array<Byte, PathBufferBytes> source{};
  std::array<Byte, PathBufferBytes> destination{};
  std::uint64_t bytes = 0;
};

// Moves the source into the copy chunk by chunk, the indicators lit around every read and write;
// Done, ShortWrite when the copy took less than was read, Failed on a failed read. The
// source must end where it ended when it was opened: a file that shrinks or grows while it is
// read would be installed torn, so that too is a failed read. bytes counts what the copy took.
FileCopy transfer_file(ProgramState& state, DosStream& source, DosStream& copy,
                       std::uint64_t& bytes) {
  Byte* const buffer = state.buffers.CopyBuffer.get();
  const std::size_t chunk = state.buffers.CopyBufferSize;
  std::int64_t opened_size = 0;
  if (!stream_size(source, opened_size)) return FileCopy::Failed;
  std::int64_t total = 0;
  for (;;) {
    indicator_on(state, TwoDriveFloppyIndicator.column, TwoDriveFloppyIndicator.row, Narrow);
    const std::size_t read = read_stream(source, buffer, 1, chunk);
    indicator_off(state, TwoDriveFloppyIndicator.column, TwoDriveFloppyIndicator.row, Narrow);
    // A damaged diskette must not be read again and again; what was read of it is worthless.
    if (source.error()) return FileCopy::Failed;
    total += static_cast<std::int64_t>(read);
    if (total > opened_size) return FileCopy::Failed;

    indicator_on(state, TwoDriveFixedDiskIndicator.column, TwoDriveFixedDiskIndicator.row, Wide);
    const std::size_t taken = read == 0 ? 0 : write_stream(copy, buffer, 1, read);
    indicator_off(state, TwoDriveFixedDiskIndicator.column, TwoDriveFixedDiskIndicator.row, Wide);
    bytes += taken;
    if (taken < read) return FileCopy::ShortWrite;

    if (source.at_end()) {
      std::int64_t final_size = 0;
      if (total != opened_size || !stream_size(source, final_size) || final_size != opened_size)
        return FileCopy::Failed;
      return FileCopy::Done;
    }
  }
}

// Copies one listed file from the diskette into a temporary file of the directory and adds the
// whole copy to those waiting to be put in place, with its record beside it; Done, Failed
// (nothing added: a file that cannot be opened, created or read) or ShortWrite (nothing added).
FileCopy copy_one_file(ProgramState& state, const Byte* diskette, const Byte* directory,
                       const Byte* name, std::vector<StreamPointer>& whole_copies,
                       std::vector<WholeCopy>& records) {
  StreamPointer source = open_in_dir(state.drives, diskette, name, "rb");
  if (!source) return FileCopy::Failed;
  StreamPointer copy = open_in_dir(state.drives, directory, name, "wb");
  if (!copy) {
    close_stream(source);
    return FileCopy::Failed;
  }

  show_screen(state, ScreenNumber::CopyingFiles, {cp437("from the")});
  draw_activity_box(state, ActivityPicture::TwoDrives);

  WholeCopy record;
  const FileCopy transferred = transfer_file(state, *source, *copy, record.bytes);
  close_stream(source);
  if (transferred != FileCopy::Done) {
    discard_stream(copy);
    return transferred;
  }
  // The disk writes the copy out while the next one is made.
  start_writing_out(*copy);
  copy_file_time(state, diskette, name, *copy);
  whole_copies.push_back(std::move(copy));
  join_path(record.source.data(), diskette, name);
  join_path(record.destination.data(), directory, name);
  records.push_back(record);
  return FileCopy::Done;
}

}  // namespace

CopyResult copy_libraries(ProgramState& state, const Byte* diskette, std::uint16_t slot) {
  FileCopy result = FileCopy::Done;
  const ManifestRead manifest = read_manifest(state, diskette);
  if (manifest == ManifestRead::Unreadable) {
    result = FileCopy::NoManifest;
  } else if (manifest == ManifestRead::TooLong) {
    // Refused before anything is copied, as a diskette whose files cannot be read.
    result = FileCopy::Failed;
  } else if (!lists_only_libraries(state)) {
    // Refused before anything is copied, as linking would refuse it after the copy.
    result = FileCopy::NotLinkable;
  } else {
    const Byte* directory = state.LibraryDirectories.at(slot).data();
    std::vector<StreamPointer> whole_copies;
    std::vector<WholeCopy> records;
    whole_copies.reserve(ManifestRows);
    for (const ManifestEntry& row : state.Manifest) {
      if (row.name[0] == 0) break;
      result = copy_one_file(state, diskette, directory, row.name.data(), whole_copies, records);
      if (result != FileCopy::Done) break;
    }
    // The copies made before a failure are installed all the same. Data that fails to reach the
    // disk only now is a short write too; it stops the installation before any failure the walk
    // met, since it hit a copy made earlier.
    std::size_t placed = 0;
    if (!close_streams(whole_copies, &placed)) result = FileCopy::ShortWrite;
    if (state.report != nullptr)
      for (std::size_t i = 0; i < placed && i < records.size(); ++i)
        state.report->add_copy(records[i].source.data(), records[i].destination.data(),
                               records[i].bytes);
  }

  switch (result) {
    case FileCopy::NoManifest:
      report_not_library_disk(state, diskette);
      return CopyResult::NotLibraryDisk;
    case FileCopy::Failed:
      report_error(state, ErrorNumber::DiskErrorLinking);
      return CopyResult::Failed;
    case FileCopy::ShortWrite:
      report_error(state, ErrorNumber::DestinationFull);
      return CopyResult::Failed;
    case FileCopy::NotLinkable:
      report_error(state, ErrorNumber::UnableToLink);
      return CopyResult::Failed;
    case FileCopy::Done:
      break;
  }
  return CopyResult::Done;
}

void copy_file_time(ProgramState& state, const Byte* source_directory, const Byte* name,
                    DosStream& copy) {
  DosHandle handle = open_raw_in_dir(state.drives, source_directory, name, 0);
  if (!handle.is_open()) return;
  FileTime time;
  const bool known = handle_time(state.drives, handle, time);
  // A diskette image's own words, which a copy into a fixed-disk image keeps as they are: read
  // through a host time they could change by an hour or become another date.
  FatStamp stamp;
  const bool stamped = handle_stamp(state.drives, handle, stamp);
  close_dos_handle(state.drives, handle);
  if (known) set_stream_time(copy, time);
  if (stamped) set_stream_stamp(copy, stamp);
}

void lock_library_directories(ProgramState& state) {
  // A hard-disk image's own lock covers every library directory inside it.
  if (std::string refused; !state.drives.stacks().open_fixed_disks(refused))
    throw ProgramEnd{exit_code(ExitStatus::Aborted), refused};
  for (const auto& slot : state.LibraryDirectories) {
    if (slot[0] == 0) continue;
    // A slot that names no existing directory fails at its first open, as it always has.
    if (state.drives.hold_library_directory(host_chars(slot.data())) != DirectoryLockResult::InUse)
      continue;
    std::string message = "libgraft: ";
    for (const Byte* c = slot.data(); *c != 0; ++c) append_cp437_utf8(message, *c);
    message += " is in use by another run of libgraft";
    throw ProgramEnd{exit_code(ExitStatus::Aborted), message};
  }
  state.drives.held().remove_stale_temporaries();
}
