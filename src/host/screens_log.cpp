#include "host/screens_log.h"
// Placeholder until this part is built.
bool ScreensLog::open(const std::string&) { return false; }
void ScreensLog::picture_at_wait(const ScreenCells&) {}
void ScreensLog::picture_at_exit(const ScreenCells&) {}
ScreensLog::~ScreensLog() = default;
std::string screen_picture(const ScreenCells&) { return {}; }
