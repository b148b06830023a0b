#include "dos/image_writes.h"

#include <memory>

StreamPointer open_image_for_writing(DosDrives& drives, const ImageTarget& target) {
  const FatWriter::Created created = target.writer->create_pending(target.directory, target.name);
  // A full disk, and an image that another program changed or holds, fail as the writes of a
  // full disk do.
  const bool full = created.result == FatWrite::DirectoryFull ||
                    created.result == FatWrite::DiskFull || created.result == FatWrite::Stopped;
  if (created.result != FatWrite::Done && !full) return nullptr;
  auto stream = std::make_unique<DosStream>();
  stream->drives = &drives;
  stream->writing = true;
  stream->image_writer = target.writer;
  stream->image_pending = created.result == FatWrite::Done ? created.pending : -1;
  stream->error = full;
  return stream;
}

std::size_t write_image_stream(DosStream& stream, const void* buffer, std::size_t size) {
  if (stream.error || stream.image_pending < 0 ||
      stream.image_writer->write(stream.image_pending, buffer, size) != FatWrite::Done) {
    stream.error = true;
    return 0;
  }
  return size;
}

bool commit_image_stream(DosStream& stream) {
  FatWriter* writer = stream.image_writer;
  const int pending = stream.image_pending;
  stream.image_pending = -1;
  if (pending < 0) return false;
  if (stream.error) {
    writer->discard(pending);
    return false;
  }
  if (stream.has_time) writer->set_time(pending, stream.time);
  // Words copied from another FAT volume go in as they are, even those that name no date.
  if (stream.stamp) writer->set_stamp(pending, *stream.stamp);
  const FatWrite result = writer->commit(pending);
  // Whatever the commit did, the reading side must not serve directories read before it.
  stream.drives->image_changed(writer);
  return result == FatWrite::Done;
}

void discard_image_stream(DosStream& stream) {
  if (stream.image_pending >= 0) stream.image_writer->discard(stream.image_pending);
  stream.image_pending = -1;
}
