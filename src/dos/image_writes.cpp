#include "dos/image_writes.h"

#include <memory>

StreamPointer open_image_for_writing(DosDrives& drives, const WriteTarget& target) {
  const FatWriter::Created created =
      target.writer->create_pending(target.volume_directory, target.name);
  // A full disk, and an image that another program changed or holds, fail as the writes of a
  // full disk do.
  const bool full = created.result == FatWrite::DirectoryFull ||
                    created.result == FatWrite::DiskFull || created.result == FatWrite::Stopped;
  if (created.result != FatWrite::Done && !full) return nullptr;
  ImageStreamWriting writing;
  writing.writer = target.writer;
  writing.pending = created.result == FatWrite::Done ? created.pending : -1;
  writing.error = full;
  return std::make_unique<DosStream>(drives, std::move(writing));
}

std::size_t write_image_stream(ImageStreamWriting& writing, const void* buffer, std::size_t size) {
  if (writing.error || writing.pending < 0 ||
      writing.writer->write(writing.pending, buffer, size) != FatWrite::Done) {
    writing.error = true;
    return 0;
  }
  return size;
}

bool commit_image_stream(DosDrives& drives, ImageStreamWriting& writing) {
  FatWriter* writer = writing.writer;
  const int pending = writing.pending;
  writing.pending = -1;
  if (pending < 0) return false;
  if (writing.error) {
    writer->discard(pending);
    return false;
  }
  if (writing.time.time) writer->set_time(pending, *writing.time.time);
  // Words copied from another FAT volume go in as they are, even those that name no date.
  if (writing.time.stamp) writer->set_stamp(pending, *writing.time.stamp);
  const FatWrite result = writer->commit(pending);
  // Whatever the commit did, the reading side must not serve directories read before it.
  drives.stacks().image_changed(writer);
  return result == FatWrite::Done;
}

void discard_image_stream(ImageStreamWriting& writing) {
  if (writing.pending >= 0) writing.writer->discard(writing.pending);
  writing.pending = -1;
}
