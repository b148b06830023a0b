#pragma once
// TeleDisk (.td0, with or without its advanced compression) and CopyQM (.cqm) diskette images,
// read through libdsk sector by sector and laid out as ImageDisk files are: one linear image in
// order of cylinder, head and sector number, a sector that the file holds no data for unreadable.

#include <cstddef>
#include <string>
#include <vector>

#include "disk/imd_image.h"

/// The libdsk driver that reads a file beginning with these bytes ("tele" for either TeleDisk
/// kind, "copyqm"), or nullptr for any other file.
const char* dsk_driver_for(const unsigned char* head, std::size_t size);

/// What the file is, for messages: "TeleDisk image", "CopyQM image".
const char* dsk_format_name(const char* driver);

/// Reads the whole file (held in memory) through the libdsk driver into a linear image; false
/// with what is wrong: a file libdsk cannot read, sectors of different sizes, more than any
/// diskette holds.
bool decode_with_libdsk(const std::vector<unsigned char>& file, const char* driver,
                        ImdSectors& sectors, std::string& problem);
