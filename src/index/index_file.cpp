#include "index/index_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/activity.h"
#include "console/errors.h"
#include "console/screens.h"
#include "transfer/paths.h"

namespace {

constexpr std::size_t UpdateCounterBytes = 4;

constexpr char BANNER[] = "VELLORA STUDIO       VERSION";
constexpr std::size_t BannerBytes = 28;
static_assert(sizeof BANNER - 1 == BannerBytes);

constexpr std::size_t NoticeBytes = 50;
constexpr std::size_t CopyrightNoticeOffset = 50;
constexpr std::size_t DuplicationNoticeOffset = 100;
constexpr char COPYRIGHT_NOTICE[] = "Copyright (C) 1993 Vellora Software Corporation   ";
constexpr char DUPLICATION_NOTICE[] = "Licensed to one user; do not duplicate this index.";
static_assert(sizeof COPYRIGHT_NOTICE - 1 == NoticeBytes);
static_assert(sizeof DUPLICATION_NOTICE - 1 == NoticeBytes);

constexpr std::size_t TitleTableBytes = static_cast<std::size_t>(TitleCount * TitleBytes);
static_assert(TitleTableOffset + TitleTableBytes == 1320);
static_assert(TitleNumberOffset + 127 < TitleTableOffset);

Byte* header_bytes(ProgramState& state) {
  return state.buffers.SymbolIndex.get();
}

// Copies a text into the header from offset on.
void put_text(ProgramState& state, std::size_t offset, const char* text, std::size_t length) {
  std::memcpy(header_bytes(state) + offset, text, length);
}

// The text of title row n (1 to 51) of the built-in table, without its padding.
void builtin_title(int n, char* text, std::size_t size) {
  if (n <= 2)
    std::snprintf(text, size, "Symbol #1 & #2");
  else if (n <= 4)
    std::snprintf(text, size, "Symbol #3 & #4");
  else if (n <= 16)
    std::snprintf(text, size, "Symbol Library #%d", n);
  else if (n <= 19)
    std::snprintf(text, size, "Custom Library #%d", n - 16);
  else if (n == 20)
    std::snprintf(text, size, "Sample Library");
  else if (n == 21)
    std::snprintf(text, size, "Vellora Studio");
  else
    std::snprintf(text, size, "Optional Library #%d", n - 21);
}

bool is_white_space(Byte c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(Byte c) {
  return c >= '0' && c <= '9';
}

}  // namespace

void write_title_table(Byte* header) {
  Byte* table = header + TitleTableOffset;
  std::memset(table, ' ', TitleTableBytes);
  for (int n = 1; n <= TitleCount; ++n) {
    char text[TitleBytes + 1];
    builtin_title(n, text, sizeof text);
    std::memcpy(table + (n - 1) * TitleBytes, text, std::strlen(text));
  }
}

void title_row(const Byte* header, int n, Byte* title) {
  std::memcpy(title, header + TitleTableOffset + (n - 1) * TitleBytes, TitleBytes);
  title[TitleBytes] = 0;
  // The first character is never removed, so a row of blanks gives one blank.
  for (int i = TitleBytes - 1; i >= 1 && title[i] == ' '; --i) title[i] = 0;
}

std::uint16_t index_word(const ProgramState& state, std::size_t k) {
  return little_endian_word(state.buffers.SymbolIndex.get() + 2 * k);
}

void set_index_word(ProgramState& state, std::size_t k, std::uint16_t value) {
  put_little_endian_word(state.buffers.SymbolIndex.get() + 2 * k, value);
}

FoundSlot find_index(ProgramState& state, const Byte* name) {
  for (std::size_t slot = 0; slot < DirectorySlotCount; ++slot) {
    // An empty slot names no directory, and open_in_dir refuses it before any disk access.
    StreamPointer stream =
        open_in_dir(state.drives, state.LibraryDirectories[slot].data(), name, "rb");
    if (stream) {
      close_stream(stream);
      return {SlotSearch::Found, static_cast<std::uint16_t>(slot)};
    }
  }
  return {SlotSearch::NotFound, 0};
}

IndexLoad load_index(ProgramState& state, std::uint16_t slot) {
  Byte* image = state.buffers.SymbolIndex.get();
  std::memset(image, 0, SymbolIndexBytes);
  if (slot >= DirectorySlotCount) return IndexLoad::Failed;
  const Byte* directory = state.LibraryDirectories[slot].data();
  StreamPointer stream = open_in_dir(state.drives, directory, IndexFileName, "rb");
  if (!stream) return IndexLoad::Failed;

  show_screen(state, ScreenNumber::LoadingFiles);
  const std::size_t words =
      read_with_activity(state, image, 2, SymbolIndexWords, *stream, directory);
  // A trailing odd byte may have reached the image; the image beyond the whole words stays zero.
  std::memset(image + 2 * words, 0, SymbolIndexBytes - 2 * words);
  // A file of exactly 32000 words is the largest the program writes itself, so it must load:
  // look one byte further to tell it from a longer file.
  if (words == SymbolIndexWords && !stream->at_end() && !stream->error()) read_stream_byte(*stream);

  state.index.IndexWordCount = static_cast<std::uint16_t>(words);
  state.index.HighestSymbolNumber = static_cast<std::uint16_t>(words == 0 ? 0 : words - 1);
  const bool read_to_end = stream->at_end() && !stream->error();
  close_stream(stream);
  // A file without one whole word is no index.
  return read_to_end && words > 0 ? IndexLoad::Loaded : IndexLoad::Failed;
}

std::size_t read_with_activity(ProgramState& state, Byte* buffer, std::size_t element_size,
                               std::size_t count, DosStream& stream, const Byte* path) {
  const bool floppy = is_floppy_path(path) == DriveKind::Floppy;
  const ActivityPicture picture = floppy ? ActivityPicture::Floppy : ActivityPicture::FixedDisk;
  const IndicatorPosition indicator = floppy ? FloppyIndicator : FixedDiskIndicator;
  const bool wide = !floppy;
  draw_activity_box(state, picture);
  indicator_on(state, indicator.column, indicator.row, wide);
  const std::size_t elements = read_stream(stream, buffer, element_size, count);
  indicator_off(state, indicator.column, indicator.row, wide);
  return elements;
}

IndexWrite write_index(ProgramState& state, std::uint16_t slot) {
  if (slot >= DirectorySlotCount) {
    report_error(state, ErrorNumber::WriteProtected);
    return IndexWrite::Failed;
  }
  StreamPointer stream =
      open_in_dir(state.drives, state.LibraryDirectories[slot].data(), IndexFileName, "wb");
  if (!stream) {
    report_error(state, ErrorNumber::WriteProtected);
    return IndexWrite::Failed;
  }
  // The image holds 32000 words; a count beyond it can only come from a damaged state.
  const std::uint16_t highest =
      std::min<std::uint16_t>(state.index.HighestSymbolNumber, SymbolIndexWords - 1);
  state.index.IndexWordCount = static_cast<std::uint16_t>(highest + 1);
  const std::size_t words = state.index.IndexWordCount;
  const std::size_t written = write_stream(*stream, state.buffers.SymbolIndex.get(), 2, words);
  if (written != words) {
    // The old file stays as it was: the new one is never put in its place.
    discard_stream(stream);
    report_error(state, ErrorNumber::WriteProtected);
    return IndexWrite::Failed;
  }
  if (!close_stream(stream)) {
    report_error(state, ErrorNumber::WriteProtected);
    return IndexWrite::Failed;
  }
  return IndexWrite::Written;
}

void bump_update_counter(ProgramState& state) {
  Byte* counter = header_bytes(state) + UpdateCounterOffset;
  std::size_t length = 0;
  while (length < UpdateCounterBytes && counter[length] != 0) ++length;

  std::size_t at = 0;
  while (at < length && is_white_space(counter[at])) ++at;
  int value = 0;
  if (at < length) {
    const bool negative = counter[at] == '-';
    if (counter[at] == '-' || counter[at] == '+') ++at;
    // As "%d" reads it: a sign with no digit after it is no number, and the counter stays.
    if (at >= length || !is_digit(counter[at])) return;
    while (at < length && is_digit(counter[at])) value = value * 10 + (counter[at++] - '0');
    if (negative) value = -value;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%4d", value + 1);
  std::memcpy(counter, text, UpdateCounterBytes);
}

void stamp_header(ProgramState& state) {
  put_text(state, 0, BANNER, BannerBytes);
  bump_update_counter(state);
  put_text(state, CopyrightNoticeOffset, COPYRIGHT_NOTICE, NoticeBytes);
  put_text(state, DuplicationNoticeOffset, DUPLICATION_NOTICE, NoticeBytes);
  write_title_table(header_bytes(state));
}

void library_title(const ProgramState& state, int library_id, Byte* title) {
  title[0] = 0;
  if (library_id < 0 || library_id > 127) return;
  const Byte* header = state.buffers.SymbolIndex.get();
  const auto number = static_cast<std::int8_t>(header[TitleNumberOffset + library_id]);
  if (number <= 0) return;
  title_row(header, number, title);
}
