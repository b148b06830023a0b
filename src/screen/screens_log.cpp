#include "screen/screens_log.h"

#include <cerrno>
#include <cstdio>

#include "base/cp437.h"

namespace {

// One header line and the picture, written at once and flushed so that the file is whole even
// when the run is stopped by a signal.
void write_picture(CheckedOutput& output, const std::string& header, const ScreenCells& screen) {
  output.write(header + "\n" + screen_picture(screen));
}

// "cursor C,R visible" or "cursor C,R hidden".
std::string cursor_text(const ScreenCells& screen) {
  return "cursor " + std::to_string(screen.cursor_column) + "," +
         std::to_string(screen.cursor_row) + (screen.cursor_visible() ? " visible" : " hidden");
}

}  // namespace

bool ScreensLog::open(const std::string& path) {
  output.close();
  output.name = "the screens file '" + path + "'";
  errno = 0;
  output.file = std::fopen(path.c_str(), "ab");
  output.error = output.file == nullptr ? (errno != 0 ? errno : EIO) : 0;
  return output.file != nullptr;
}

void ScreensLog::picture_at_wait(const ScreenCells& screen) {
  ++waits;
  write_picture(output, "--- wait " + std::to_string(waits) + ": " + cursor_text(screen), screen);
}

void ScreensLog::picture_at_exit(const ScreenCells& screen) {
  write_picture(output, "--- exit: " + cursor_text(screen), screen);
}

std::string screen_picture(const ScreenCells& screen) {
  std::string picture;
  for (const auto& row : screen.character) {
    std::size_t end = row.size();
    // 0x00 and 0x20 both show as a blank, so both are trailing blanks.
    while (end > 0 && (row[end - 1] == ' ' || row[end - 1] == 0)) --end;
    for (std::size_t column = 0; column < end; ++column) append_cp437_utf8(picture, row[column]);
    picture.push_back('\n');
  }
  return picture;
}
