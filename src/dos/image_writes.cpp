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
  return commit_image_streams(drives, {&writing}) == 1;
}

std::size_t commit_image_streams(DosDrives& drives,
                                 const std::vector<ImageStreamWriting*>& streams) {
  if (streams.empty()) return 0;
  FatWriter* writer = streams.front()->writer;
  // The files up to the first whose writes failed go in together; the rest are forgotten.
  std::vector<int> pendings;
  std::size_t sound = 0;
  while (sound < streams.size() && streams[sound]->writer == writer &&
         streams[sound]->pending >= 0 && !streams[sound]->error)
    ++sound;
  for (std::size_t n = 0; n < sound; ++n) {
    ImageStreamWriting& writing = *streams[n];
    if (writing.time.time) writer->set_time(writing.pending, *writing.time.time);
    // Words copied from another FAT volume go in as they are, even those that name no date.
    if (writing.time.stamp) writer->set_stamp(writing.pending, *writing.time.stamp);
    pendings.push_back(writing.pending);
  }
  const std::size_t placed = writer->commit_together(pendings).placed;
  for (ImageStreamWriting* writing : streams) discard_image_stream(*writing);
  // Whatever the commit did, the reading side must not serve directories read before it.
  drives.stacks().image_changed(writer);
  return placed;
}

void complete_image_stream(ImageStreamWriting& writing) {
  if (writing.error || writing.pending < 0) return;
  if (writing.writer->data_complete(writing.pending) != FatWrite::Done) writing.error = true;
}

void discard_image_stream(ImageStreamWriting& writing) {
  if (writing.pending >= 0) writing.writer->discard(writing.pending);
  writing.pending = -1;
}
