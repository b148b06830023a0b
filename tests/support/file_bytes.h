#pragma once
// Whole host files as byte strings, for fixtures and for what a run left behind. Header only
// and without the test framework, so that the benchmarks share it.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

/// Writes bytes to a host file, making its parent directories.
inline void write_file(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// The bytes of a host file; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}
