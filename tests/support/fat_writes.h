#pragma once
// Files written through the FAT writer as the program writes them: created under a pending
// name, written, dated and put in place, or discarded when a write fails.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "disk/fat/fat_writer.h"

/// Writes a whole file into the directory through the writer, in pieces of at most piece bytes
/// (the whole at once unless asked), with the time when one is given; the first result that is
/// not done.
inline FatWrite write_whole(FatWriter& writer, const VolumePath& directory, std::string_view name,
                            std::string_view bytes, FileTime time = {},
                            std::size_t piece = SIZE_MAX) {
  const FatWriter::Created created = writer.create_pending(directory, name);
  if (created.result != FatWrite::Done) return created.result;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const FatWrite written = writer.write(created.pending, bytes.data() + at,
                                          std::min<std::size_t>(piece, bytes.size() - at));
    if (written != FatWrite::Done) {
      writer.discard(created.pending);
      return written;
    }
  }
  if (time.seconds != 0) writer.set_time(created.pending, time);
  return writer.commit(created.pending);
}
