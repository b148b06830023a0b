#pragma once
// A complete installation laid out on host directories: a stack of library diskettes for A:, a
// fixed disk for C: with WIN.INI, the old index in two library directories and an installed
// library, and the index bytes that a completed installation of any of the diskettes writes.
// Header only, so that the sweeps and the benchmarks share it.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "index_model.h"
#include "little_endian.h"
#include "manifest_line.h"

namespace install_fixture {

// One library file: its id, the manifest description, its symbol numbers (one per position)
// and the length the file is padded to.
struct Library {
  int id = 0;
  std::string description;
  std::vector<std::uint16_t> symbols;
  std::size_t file_bytes = 0;
};

// One diskette: the libraries its manifest lists, in order.
struct Diskette {
  std::vector<Library> libraries;
};

// What the fixture is made of.
struct Plan {
  std::vector<Diskette> diskettes;
  std::vector<Library> installed;  // in the old index; their files lie in the library directory
  std::vector<Library> elsewhere;  // in the old index; their files lie in the second directory
};

/// The file name of a library id, as the index names it.
inline std::string library_name(int id) {
  return "DLIB" + std::to_string(id) + ".VSL";
}

/// The bytes of a library file: the table of record positions, one 10-byte record per symbol
/// right behind it, then filler up to file_bytes (with CR, LF and 0x1A among it, so that a text
/// read would damage it). A seed varies the filler.
inline std::string library_bytes(const Library& library, unsigned seed) {
  const std::size_t table_bytes = 1030;
  std::size_t records = library.symbols.size();
  std::string bytes(table_bytes + 10 * records, '\0');
  for (std::size_t i = 0; i < records; ++i) {
    std::size_t position = 103 + i;  // 10 x 103 = 1030: the first byte behind the table
    put_word(bytes, 2 * i, static_cast<std::uint16_t>(position));
    std::size_t record = 10 * position;
    put_word(bytes, record, library.symbols[i]);
    for (std::size_t k = 2; k < 10; ++k) bytes[record + k] = static_cast<char>('a' + k);
  }
  static const char filler[] = {'\r', '\n', 0x1A, 'x', '\0', static_cast<char>(0xFF), 'L'};
  std::size_t k = seed;
  while (bytes.size() < library.file_bytes) bytes.push_back(filler[k++ % sizeof filler]);
  return bytes;
}

/// The old index: a header with an update counter of 7 and the old libraries' title numbers,
/// then their symbols; old_words words in all.
inline std::string old_index(const Plan& plan, std::size_t old_words) {
  std::string image(2 * old_words, '\0');
  for (std::size_t i = 0; i < 2000; ++i) image[i] = static_cast<char>('0' + i % 37);
  image.replace(29, 4, "   7");
  for (std::size_t i = 150; i < 300; ++i) image[i] = '\0';
  for (const auto* group : {&plan.installed, &plan.elsewhere})
    for (const Library& library : *group) {
      image[static_cast<std::size_t>(150 + library.id)] =
          static_cast<char>(index_model::title_number(library.description));
      for (std::size_t i = 0; i < library.symbols.size(); ++i)
        index_model::set_index_word(
            image, library.symbols[i],
            static_cast<std::uint16_t>(static_cast<std::size_t>(library.id) * 512 + i));
    }
  return image;
}

/// The index that a completed installation of the chosen diskettes writes, given the old index
/// and the two notices (header bytes 50 to 149) that the program writes.
inline std::string new_index(const Plan& plan, const std::string& old, const std::string& notices,
                             const std::vector<bool>& installed) {
  index_model::InstalledIndex index(old);
  index.stamp(notices);
  for (std::size_t d = 0; d < plan.diskettes.size(); ++d) {
    if (!installed[d]) continue;
    for (const Library& library : plan.diskettes[d].libraries)
      index.link(library.id, library.description, library.symbols);
  }
  return index.file();
}

/// Writes bytes to a host file, making its parent directories (write_file, by the name the
/// sweeps and the benchmarks know).
inline void put_file(const std::string& path, const std::string& bytes) {
  write_file(path, bytes);
}

/// The bytes of a host file, or the empty string (read_file, by the name the sweeps and the
/// benchmarks know).
inline std::string get_file(const std::string& path) {
  return read_file(path);
}

// The fixture on disk: where everything lies and what each file held before the run.
struct Layout {
  std::string root;
  std::vector<std::string> diskettes;  // host directories, in stack order
  std::string fixed_disk;              // drive C:
  std::string library_directory;       // C:\VS\SYMBOLS, slot 1, the index's own
  std::string second_directory;        // C:\VS\TYPE, slot 2
  std::string old_index;
  std::map<std::string, std::string> old_files;     // host path -> bytes, in library dirs
  std::map<std::string, std::string> source_files;  // library file name -> diskette bytes
};

/// Lays the plan out under root (which must exist and be empty).
inline Layout lay_out(const Plan& plan, const std::string& root, std::size_t old_words = 1100) {
  Layout layout;
  layout.root = root;
  layout.fixed_disk = root + "/fixed";
  layout.library_directory = layout.fixed_disk + "/VS/SYMBOLS";
  layout.second_directory = layout.fixed_disk + "/VS/TYPE";
  put_file(layout.fixed_disk + "/WINDOWS/WIN.INI",
           "[windows]\r\nload=\r\n[V&S]\r\nSYMBOLS=C:\\VS\\SYMBOLS\r\n"
           "TYPEFACES=C:\\VS\\TYPE\r\n[ports]\r\n");
  layout.old_index = old_index(plan, old_words);
  for (const std::string& directory : {layout.library_directory, layout.second_directory}) {
    put_file(directory + "/INDEX.VSL", layout.old_index);
    layout.old_files[directory + "/INDEX.VSL"] = layout.old_index;
  }
  for (const Library& library : plan.installed) {
    std::string path = layout.library_directory + "/" + library_name(library.id);
    put_file(path, library_bytes(library, 3));
    layout.old_files[path] = library_bytes(library, 3);
  }
  for (const Library& library : plan.elsewhere) {
    std::string path = layout.second_directory + "/" + library_name(library.id);
    put_file(path, library_bytes(library, 5));
    layout.old_files[path] = library_bytes(library, 5);
  }
  for (std::size_t d = 0; d < plan.diskettes.size(); ++d) {
    std::string directory = root + "/diskette" + std::to_string(d + 1);
    layout.diskettes.push_back(directory);
    std::string manifest;
    for (const Library& library : plan.diskettes[d].libraries) {
      std::string name = library_name(library.id);
      manifest += manifest_line(name, library.description);
      std::string bytes = library_bytes(library, static_cast<unsigned>(library.id));
      put_file(directory + "/" + name, bytes);
      layout.source_files[name] = bytes;
    }
    put_file(directory + "/LIBGRAFT.DAT", manifest);
  }
  return layout;
}

/// The three-diskette installation of the sweeps: one library replaces an installed one, one
/// library of the old index lies in the second directory, one file is larger than the copy
/// buffer, and linking raises the highest symbol number.
inline Plan three_diskettes() {
  auto numbers = [](std::uint16_t first, std::size_t count) {
    std::vector<std::uint16_t> symbols;
    for (std::size_t i = 0; i < count; ++i)
      symbols.push_back(static_cast<std::uint16_t>(first + i));
    return symbols;
  };
  Plan plan;
  plan.installed = {{1, "Optional Library #1", numbers(1010, 12), 1500}};
  plan.elsewhere = {{3, "Symbol #3 & #4", numbers(1000, 10), 1200}};
  plan.diskettes = {
      {{{1, "Optional Library #1", numbers(1030, 8), 2000},
        {2, "Optional Library #2", numbers(1040, 20), 5000}}},
      {{{4, "Sample Library", numbers(1100, 30), 70000}}},
      {{{5, "Optional Library #3", numbers(1150, 25), 3000},
        {6, "Custom Library #1", numbers(1190, 15), 40}}},
  };
  return plan;
}

/// The first diskette of the three alone: two libraries, small enough for a 160 KB diskette.
inline Plan first_diskette() {
  Plan plan = three_diskettes();
  plan.diskettes.resize(1);
  return plan;
}

/// The largest installation: 127 libraries of 512 symbols, eight on each of 16 diskettes (the
/// last holds seven). 65,024 symbols do not fit words 1000 to 31998, so the numbers wrap there
/// and later libraries take over some numbers of earlier ones, the last link winning.
inline Plan largest_case(std::size_t file_bytes) {
  Plan plan;
  plan.diskettes.resize(16);
  for (int id = 1; id <= 127; ++id) {
    Library library;
    library.id = id;
    library.description = "Optional Library #" + std::to_string((id - 1) % 30 + 1);
    for (int i = 0; i < 512; ++i)
      library.symbols.push_back(static_cast<std::uint16_t>(1000 + (241 * (id - 1) + i) % 30999));
    library.file_bytes = file_bytes;
    plan.diskettes[static_cast<std::size_t>((id - 1) / 8)].libraries.push_back(library);
  }
  return plan;
}

/// The arguments that map the fixture's drives: the stack on A: and the fixed disk on C:.
inline std::vector<std::string> drive_arguments(const Layout& layout) {
  std::vector<std::string> arguments;
  for (const std::string& directory : layout.diskettes) {
    arguments.push_back("--drive");
    arguments.push_back("A=" + directory);
  }
  arguments.push_back("--drive");
  arguments.push_back("C=" + layout.fixed_disk);
  return arguments;
}

/// The keys of a completed installation of every diskette: F at the menu, Return on the Windows
/// directory (and on the libraries directory, should it be asked; the insert prompt ignores
/// it), C for each further diskette, then E; more E keys answer any error screen and end any
/// further insert prompt.
inline std::string installation_keys(std::size_t diskettes) {
  return "F\r\r" + std::string(diskettes - 1, 'C') + "E" + std::string(12, 'E');
}

// A scratch directory for many runs, removed with everything in it when the object goes. Unless
// asked for on disk, it lies in memory (/dev/shm) where the host has that, so that the flushes
// to disk that every written file makes cost little over hundreds of runs.
struct ScratchDirectory {
  std::string path;
  explicit ScratchDirectory(bool on_disk = false) {
    std::string base = !on_disk && ::access("/dev/shm", W_OK) == 0
                           ? std::string("/dev/shm")
                           : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/libgraft-sweep-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
};

/// The same keys as a key script for --keys, where Return is written <Enter>.
inline std::string installation_script(std::size_t diskettes) {
  std::string script;
  for (char key : installation_keys(diskettes))
    script += key == '\r' ? std::string("<Enter>") : std::string(1, key);
  return script + "\n";
}

}  // namespace install_fixture
