#pragma once
// A file that lives in memory only, under a path that a library which opens files by name can
// open: the bytes of a diskette image read through the file seam, handed to such a library.

#include <string>
#include <vector>

// An anonymous file in memory, removed when the object goes.
class MemoryFile {
 public:
  MemoryFile() = default;
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  /// Makes the file and writes the bytes into it; 0, or -1 (errno set) when the host cannot.
  int create(const std::vector<unsigned char>& bytes);
  /// The path under which this process opens the file; empty before create succeeded.
  const std::string& path() const { return name; }

 private:
  int descriptor = -1;
  std::string name;
};
