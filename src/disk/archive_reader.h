#pragma once
// Archives and compressed files read through libarchive, from a host file reached through the
// file seam: a list of the members, then the chosen members' bytes, read into memory within a
// budget. A compressed file of one stream (.gz, .xz, .bz2, .zst) is an archive of one member.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_files.h"

// One member of an archive as its header describes it.
struct ArchiveEntry {
  std::string path;  // as the archive names it, '/' between components, no leading "./" or "/"
  bool is_regular = false;  // a plain file (directories, links and the rest are not read)
  std::int64_t size = -1;   // bytes, as the header says; -1 when it says nothing
  FileTime modified;        // as libarchive reports it; the zero time when the header has none
};

// What an archive holds.
struct ArchiveListing {
  bool single_stream = false;  // one compressed stream (the bytes of one file), not an archive
  std::vector<ArchiveEntry> entries;  // in the archive's order
};

/// Whether a file beginning with these bytes is one libarchive is asked to read: gzip, xz,
/// bzip2 or zstd compressed, or a zip, 7-Zip or tar archive.
bool is_packed_file(const unsigned char* head, std::size_t size);

/// Lists the members of the archive at path; 0, or -1 with the problem (libarchive's words for a
/// damaged archive, or the host's reason it cannot be read).
int list_archive(HostFiles& files, const std::string& path, ArchiveListing& listing,
                 std::string& problem);

/// Reads the chosen members (a flag per entry of the listing) into bytes, one vector per entry,
/// while the bytes read stay within budget; total is the bytes all chosen members hold, read
/// through to the end to count them. The bytes are whole only when total is within the budget.
/// 0, or -1 with the problem.
int read_archive_members(HostFiles& files, const std::string& path, const std::vector<bool>& chosen,
                         std::uint64_t budget, std::vector<std::vector<unsigned char>>& bytes,
                         std::uint64_t& total, std::string& problem);
