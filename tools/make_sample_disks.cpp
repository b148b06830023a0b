// Lays out three sample library diskettes and a sample fixed disk for the demo, and reports
// afterwards what an installation changed on the fixed disk.
//
//   make_sample_disks DIR           makes DIR/diskette1..3 and DIR/fixed-disk (replacing them)
//   make_sample_disks --report DIR  lists the library files copied and the libraries indexed
//   make_sample_disks --help        prints how it is used

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "index/index_file.h"
#include "index/linking.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t RecordBytes = 40;  // a multiple of the 10-byte unit of record positions
constexpr const char* LibraryDirectory = "VELLORA/SYMBOLS";

// One sample library: its file, the title its manifest names, and its symbols.
struct SampleLibrary {
  int id;
  const char* description;
  int first_symbol;
  int symbol_count;
  const char* kind;  // what its symbols draw, for the names inside the records
};

// The two libraries already installed on the fixed disk.
const SampleLibrary InstalledLibraries[] = {
    {5, "Symbol Library #5", 1000, 40, "FLOWCHART"},
    {104, "Optional Library #4", 1040, 30, "NETWORK"},
};

// The diskettes, in the order they are inserted. The third one brings a new edition of
// library 104, with more symbols than the installed one.
const std::vector<std::vector<SampleLibrary>> Diskettes = {
    {{101, "Optional Library #1", 1100, 80, "ELECTRIC"},
     {102, "Optional Library #2", 1180, 60, "PLUMBING"}},
    {{103, "Optional Library #3", 1240, 90, "FURNITURE"}},
    {{104, "Optional Library #4", 1040, 50, "NETWORK"},
     {105, "Optional Library #5", 1330, 45, "LANDSCAPE"}},
};

std::string library_file_name(int id) {
  return "DLIB" + std::to_string(id) + ".VSL";
}

Byte* bytes_of(std::string& bytes) {
  return reinterpret_cast<Byte*>(bytes.data());
}

const Byte* bytes_of(const std::string& bytes) {
  return reinterpret_cast<const Byte*>(bytes.data());
}

void put_word(std::string& bytes, std::size_t offset, std::uint16_t word) {
  put_little_endian_word(bytes_of(bytes) + offset, word);
}

std::uint16_t get_word(const std::string& bytes, std::size_t offset) {
  return little_endian_word(bytes_of(bytes) + offset);
}

// Title row n (1 to 51) of a header's table, without its padding.
std::string title_text(const std::string& header, int n) {
  Byte title[TitleBytes + 1];
  title_row(bytes_of(header), n, title);
  return host_chars(title);
}

// The first title row equal to the description, as linking assigns it; 0 when none is.
int title_number_of(const std::string& header, const std::string& description) {
  for (int n = 1; n <= TitleCount; ++n)
    if (title_text(header, n) == description) return n;
  return 0;
}

// A library file: the table of record positions, then one record per symbol that starts with
// its symbol number and goes on with a name and some drawing bytes.
std::string library_file(const SampleLibrary& library) {
  const std::size_t table_bytes = SymbolRecordTableBytes;
  std::string bytes(table_bytes + RecordBytes * static_cast<std::size_t>(library.symbol_count),
                    '\0');
  for (int i = 0; i < library.symbol_count; ++i) {
    const std::size_t offset = table_bytes + RecordBytes * static_cast<std::size_t>(i);
    put_word(bytes, 2 * static_cast<std::size_t>(i), static_cast<std::uint16_t>(offset / 10));
    const auto symbol = static_cast<std::uint16_t>(library.first_symbol + i);
    put_word(bytes, offset, symbol);
    char name[19];
    std::snprintf(name, sizeof name, "%-10.10s%8d", library.kind, symbol);
    bytes.replace(offset + 2, 18, name, 18);
    for (std::size_t b = 20; b < RecordBytes; ++b)
      bytes[offset + b] = static_cast<char>((symbol * 31 + b * 7) & 0xFF);
  }
  return bytes;
}

// An index with the installed libraries linked, updated a few times before.
std::string installed_index() {
  int highest = 0;
  for (const SampleLibrary& library : InstalledLibraries)
    highest = std::max(highest, library.first_symbol + library.symbol_count - 1);
  std::string bytes(2 * static_cast<std::size_t>(highest + 1), '\0');
  // The banner, a blank, the update counter and blanks up to the copyright notice.
  bytes.replace(0, 50, "VELLORA STUDIO       VERSION    7                 ");
  const std::string copyright = "(C) Tarvenco Graphics. All rights reserved.";
  bytes.replace(50, 50, (copyright + std::string(50, ' ')).substr(0, 50));
  const std::string duplication = "Duplication of this index is not permitted.";
  bytes.replace(100, 50, (duplication + std::string(50, ' ')).substr(0, 50));
  // The title table as the installer stamps it.
  write_title_table(bytes_of(bytes));
  for (const SampleLibrary& library : InstalledLibraries) {
    bytes[static_cast<std::size_t>(TitleNumberOffset + library.id)] =
        static_cast<char>(title_number_of(bytes, library.description));
    for (int i = 0; i < library.symbol_count; ++i)
      put_word(bytes, 2 * static_cast<std::size_t>(library.first_symbol + i),
               static_cast<std::uint16_t>(library.id * static_cast<int>(PositionsPerLibrary) + i));
  }
  return bytes;
}

// The manifest of a diskette: a 16-character name field and the description, CR LF.
std::string manifest(const std::vector<SampleLibrary>& libraries) {
  std::string text;
  for (const SampleLibrary& library : libraries) {
    std::string name = library_file_name(library.id);
    name.resize(16, ' ');
    text += name + library.description + "\r\n";
  }
  return text;
}

std::string win_ini() {
  return "[windows]\r\n"
         "load=\r\n"
         "run=\r\n"
         "\r\n"
         "[Desktop]\r\n"
         "Wallpaper=(None)\r\n"
         "\r\n"
         "[V&S]\r\n"
         "; Vellora Studio\r\n"
         "symbols=C:\\VELLORA\\SYMBOLS\r\n"
         "typefaces=C:\\VELLORA\\FONTS\r\n"
         "\r\n"
         "[fonts]\r\n"
         "Arial (TrueType)=ARIAL.FOT\r\n";
}

// Writes a file and gives it a local date and time, as a diskette's files carry them.
bool write_dated(const fs::path& path, const std::string& bytes, int year, int month, int day,
                 int hour, int minute) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  std::tm when{};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&when);
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

int lay_out(const fs::path& root) {
  std::error_code error;
  for (const char* name : {"diskette1", "diskette2", "diskette3", "fixed-disk"})
    fs::remove_all(root / name, error);
  const fs::path fixed = root / "fixed-disk";
  const fs::path library_directory = fixed / LibraryDirectory;
  fs::create_directories(library_directory);
  fs::create_directories(fixed / "WINDOWS");
  fs::create_directories(fixed / "VELLORA/FONTS");
  bool ok = write_dated(fixed / "WINDOWS/WIN.INI", win_ini(), 1995, 2, 1, 9, 30);
  ok = ok && write_dated(fixed / "VELLORA/FONTS/STENCIL.VSF", std::string(2048, '\x55'), 1993, 11,
                         2, 12, 0);
  ok = ok && write_dated(library_directory / "INDEX.VSL", installed_index(), 1995, 1, 20, 16, 45);
  for (const SampleLibrary& library : InstalledLibraries)
    ok = ok && write_dated(library_directory / library_file_name(library.id), library_file(library),
                           1993, 11, 2, 12, 0);
  for (std::size_t d = 0; d < Diskettes.size(); ++d) {
    const fs::path diskette = root / ("diskette" + std::to_string(d + 1));
    fs::create_directories(diskette);
    const int day = 10 + static_cast<int>(d);
    ok = ok && write_dated(diskette / "LIBGRAFT.DAT", manifest(Diskettes[d]), 1994, 3, day, 10, 0);
    for (const SampleLibrary& library : Diskettes[d])
      ok = ok && write_dated(diskette / library_file_name(library.id), library_file(library), 1994,
                             3, day, 10, 0);
  }
  if (!ok) {
    std::cerr << "make_sample_disks: cannot write the sample under " << root << "\n";
    return 1;
  }
  std::cout << "sample diskettes: " << (root / "diskette1").string() << " "
            << (root / "diskette2").string() << " " << (root / "diskette3").string() << "\n"
            << "sample fixed disk: " << fixed.string() << "\n";
  return 0;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string local_date(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "?";
  std::tm when{};
  localtime_r(&info.st_mtim.tv_sec, &when);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &when);
  return text;
}

int report(const fs::path& root) {
  const fs::path library_directory = root / "fixed-disk" / LibraryDirectory;
  std::cout << "Library files that came from the diskettes into C:\\VELLORA\\SYMBOLS:\n";
  int copies = 0;
  for (std::size_t d = 0; d < Diskettes.size(); ++d) {
    const fs::path diskette = root / ("diskette" + std::to_string(d + 1));
    for (const SampleLibrary& library : Diskettes[d]) {
      const std::string name = library_file_name(library.id);
      const fs::path copy = library_directory / name;
      const std::string bytes = read_bytes(copy);
      if (!fs::exists(copy) || bytes != read_bytes(diskette / name)) continue;
      std::printf("  %-12s %6zu bytes  %s  (from %s)\n", name.c_str(), bytes.size(),
                  local_date(copy).c_str(), diskette.filename().c_str());
      ++copies;
    }
  }
  if (copies == 0) std::cout << "  (none)\n";
  const std::string index = read_bytes(library_directory / "INDEX.VSL");
  if (index.size() < 2 * std::size_t{FirstSymbolNumber}) {
    std::cout << "INDEX.VSL is missing or too short\n";
    return 1;
  }
  std::map<int, int> symbols;
  for (std::size_t k = FirstSymbolNumber; 2 * k + 1 < index.size(); ++k)
    if (const std::uint16_t word = get_word(index, 2 * k); word >= PositionsPerLibrary)
      ++symbols[static_cast<int>(word / PositionsPerLibrary)];
  std::string counter = index.substr(UpdateCounterOffset, 4);
  counter.erase(0, counter.find_first_not_of(' '));
  std::cout << "INDEX.VSL (" << index.size() << " bytes, update " << counter << ") now links:\n";
  for (const auto& [id, count] : symbols) {
    const int title_number = bytes_of(index)[TitleNumberOffset + id];
    std::string title = "(no title)";
    if (title_number >= 1 && title_number <= TitleCount) {
      title = title_text(index, title_number);
      title.erase(title.find_last_not_of(' ') + 1);  // a row of blanks gives no title
    }
    std::printf("  %-12s %-20s %4d symbols\n", library_file_name(id).c_str(), title.c_str(), count);
  }
  if (symbols.empty()) std::cout << "  (none)\n";
  return 0;
}

constexpr char Usage[] =
    "usage: make_sample_disks DIR           lay out DIR/diskette1..3 and DIR/fixed-disk\n"
    "       make_sample_disks --report DIR  list what an installation changed there\n"
    "       make_sample_disks --help        show this text\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc >= 2 ? argv[1] : "";
  if (argc == 2 && (first == "--help" || first == "-h")) {
    std::cout << Usage;
    return std::cout.flush() ? 0 : 1;
  }
  // Anything else that looks like an option is one this tool does not know, never a directory.
  if (argc == 2 && !first.empty() && first[0] != '-') return lay_out(argv[1]);
  if (argc == 3 && first == "--report") return report(argv[2]);
  std::cerr << Usage;
  return 2;
}
