#include "host/screens_log.h"

#include "host/cp437.h"

namespace {

// One header line and the picture, written at once and flushed so that the file is whole even
// when the run is stopped by a signal.
void write_picture(std::FILE* file, const std::string& header, const ScreenCells& screen) {
  if (file == nullptr) return;
  const std::string text = header + "\n" + screen_picture(screen);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

// "cursor C,R visible" or "cursor C,R hidden".
std::string cursor_text(const ScreenCells& screen) {
  return "cursor " + std::to_string(screen.cursor_column) + "," +
         std::to_string(screen.cursor_row) + (screen.cursor_visible() ? " visible" : " hidden");
}

}  // namespace

bool ScreensLog::open(const std::string& path) {
  if (file != nullptr) std::fclose(file);
  file = std::fopen(path.c_str(), "ab");
  return file != nullptr;
}

void ScreensLog::picture_at_wait(const ScreenCells& screen) {
  ++waits;
  write_picture(file, "--- wait " + std::to_string(waits) + ": " + cursor_text(screen), screen);
}

void ScreensLog::picture_at_exit(const ScreenCells& screen) {
  write_picture(file, "--- exit: " + cursor_text(screen), screen);
}

ScreensLog::~ScreensLog() {
  if (file != nullptr) std::fclose(file);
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
