/*
 * Scans /proc/meminfo for one field and turns its kilobytes into bytes: 2048 gives 2097152. A
 * missing file, field or number gives nothing.
 */
#include "platform/available_memory.h"

#include <fstream>
#include <sstream>
#include <string>

std::optional<std::size_t> available_memory_bytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  const std::string field = "MemAvailable:";
  while (std::getline(meminfo, line)) {
    if (line.compare(0, field.size(), field) != 0) continue;
    std::istringstream value(line.substr(field.size()));
    std::size_t kilobytes = 0;
    if (value >> kilobytes) return kilobytes * 1024;
    break;
  }
  return std::nullopt;
}
