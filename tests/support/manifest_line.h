#pragma once
// A record of a diskette's manifest LIBGRAFT.DAT as the fixtures write it. Header only and
// without the test framework, so that the benchmarks share it.

#include <string>

/// A manifest record: the name in its 16-character field, the description, the line end.
inline std::string manifest_line(const std::string& name, const std::string& description,
                                 const std::string& line_end = "\r\n") {
  std::string line = name;
  line.resize(16, ' ');
  return line + description + line_end;
}
