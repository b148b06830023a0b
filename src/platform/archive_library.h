#pragma once
// libarchive's functions that the archive reader calls, loaded with the library on first use.

#include <archive.h>
#include <archive_entry.h>

#include <string>

#define LIBGRAFT_ARCHIVE_FUNCTIONS(F) \
  F(entry_filetype)                   \
  F(entry_mtime)                      \
  F(entry_mtime_is_set)               \
  F(entry_mtime_nsec)                 \
  F(entry_pathname)                   \
  F(entry_size)                       \
  F(entry_size_is_set)                \
  F(error_string)                     \
  F(format)                           \
  F(read_data)                        \
  F(read_free)                        \
  F(read_new)                         \
  F(read_next_header)                 \
  F(read_open1)                       \
  F(read_set_callback_data)           \
  F(read_set_read_callback)           \
  F(read_set_seek_callback)           \
  F(read_set_skip_callback)           \
  F(read_support_filter_all)          \
  F(read_support_format_7zip)         \
  F(read_support_format_gnutar)       \
  F(read_support_format_raw)          \
  F(read_support_format_tar)          \
  F(read_support_format_zip)

/// Each function of libarchive, by its name without the "archive_" prefix.
struct ArchiveLibrary {
#define LIBGRAFT_ARCHIVE_MEMBER(name) decltype(&::archive_##name) name = nullptr;
  LIBGRAFT_ARCHIVE_FUNCTIONS(LIBGRAFT_ARCHIVE_MEMBER)
#undef LIBGRAFT_ARCHIVE_MEMBER
};

/// Loads libarchive, once: true, or false with the reason in `error` (every later call says the
/// same).
bool load_libarchive(std::string& error);

/// The functions; only after load_libarchive succeeded.
const ArchiveLibrary& libarchive();
