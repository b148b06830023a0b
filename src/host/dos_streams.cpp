/*
 * Answers stream and handle calls with their failure values: a null stream, handle -1, zero items
 * or false. close_stream() and discard_stream() still destroy the stream and leave the caller's
 * pointer empty, and is_temporary_name() matches no name, so callers that remove temporary files
 * by it remove none.
 */
#include "host/dos_streams.h"
// Placeholder until this part is built.
DosStream::~DosStream() = default;
StreamPointer open_dos_stream(DosDrives&, std::string_view, const char*) { return nullptr; }
std::size_t read_stream(DosStream&, void*, std::size_t, std::size_t) { return 0; }
int read_stream_byte(DosStream&) { return -1; }
bool seek_stream(DosStream&, std::int64_t) { return false; }
std::size_t write_stream(DosStream&, const void*, std::size_t, std::size_t) { return 0; }
void set_stream_time(DosStream&, FileTime) {}
bool close_stream(StreamPointer& s) { s.reset(); return false; }
void discard_stream(StreamPointer& s) { s.reset(); }
int open_dos_handle(DosDrives&, std::string_view, int) { return -1; }
bool handle_time(DosDrives&, int, FileTime&) { return false; }
bool set_handle_time(DosDrives&, int, FileTime) { return false; }
void close_dos_handle(DosDrives&, int) {}
bool is_temporary_name(std::string_view) { return false; }
