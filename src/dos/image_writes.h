#pragma once
// Written DOS streams whose file lies on a fixed-disk image: the file is made in the image's
// writer, pending until the stream is closed, and put in place by the writer's ordered commit.

#include <cstddef>
#include <string_view>
#include <vector>

#include "dos/dos_streams.h"

/// Opens a file of a fixed-disk image for writing, at a target resolved there (its writer set).
/// Null when the path names no file that can be written (a missing directory, a name that
/// cannot be a DOS name or is a directory's). A full root directory or a full disk gives a
/// stream whose writes and close fail, so that the caller meets it as it meets a full disk.
StreamPointer open_image_for_writing(DosDrives& drives, const WriteTarget& target);
/// Adds bytes to the pending file; the count taken (all or none).
std::size_t write_image_stream(ImageStreamWriting& writing, const void* buffer, std::size_t size);
/// Puts the pending file in place on the image, with its time; true when the new file is there.
/// The drives read the image afresh afterwards, whatever the commit did.
bool commit_image_stream(DosDrives& drives, ImageStreamWriting& writing);
/// Puts the pending files of one writer in place together, in their order (one set of
/// flushes for all of them); the number put in place: the first that many of them. A stream
/// whose write failed is not put in place, nor are those after it. The drives read the image
/// afresh afterwards.
std::size_t commit_image_streams(DosDrives& drives,
                                 const std::vector<ImageStreamWriting*>& streams);
/// Says that a pending file's last bytes are written: its data goes into the image's free
/// clusters now, so that it holds no bytes in memory while it waits for its commit.
void complete_image_stream(ImageStreamWriting& writing);
/// Forgets the pending file: the image is as it was.
void discard_image_stream(ImageStreamWriting& writing);
