// Links 127 libraries of 512 symbols each from one diskette's manifest into one index on the
// in-memory display with link_diskette, and prints the time per symbol, the total and one
// machine-readable row per figure.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "dos/dos_drives.h"
#include "index/index_file.h"
#include "index/linking.h"
#include "platform/host_files.h"
#include "run/state.h"
#include "screen/memory_display.h"

namespace fs = std::filesystem;

namespace {

constexpr int Libraries = 127;
constexpr int SymbolsPerLibrary = 512;
// 127 times 512 gives 65,024 symbols, the divisor for the time per symbol and the factor that
// scales the budget to a total.
constexpr int Symbols = Libraries * SymbolsPerLibrary;
constexpr int Rounds = 5;
constexpr double BudgetMicroseconds = 2.0;

std::string library_name(int n) {
  return "DLIB" + std::to_string(n) + ".VSL";
}

// Stores the low byte first, so 31999 (0x7CFF) becomes FF 7C. The string is not grown: offset + 1
// must already lie inside it, and bits above the low 16 are dropped.
void put_word(std::string& bytes, std::size_t offset, unsigned value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// The manifest on the diskette and the library files in the library directory, with an index of
// 1000 words beside them. Library n's symbols take numbers spread over 1000 to 31999.
void lay_out(const std::string& diskette, const std::string& library_directory) {
  fs::create_directories(diskette);
  fs::create_directories(library_directory);
  std::ofstream manifest(diskette + "/LIBGRAFT.DAT", std::ios::binary);
  for (int n = 1; n <= Libraries; ++n) {
    std::string line = library_name(n);
    // The name is padded with spaces to 16 characters, so the description starts at column 16 on
    // every line; the longest name, DLIB127.VSL, takes 11.
    line.resize(16, ' ');
    manifest << line << "Optional Library #" << (n % 30 + 1) << "\r\n";

    // The table of 512 words fills bytes 0 to 1023. Records are 10 bytes long, so record 110
    // starts at byte 1100, clear of the table; a smaller number of symbols is harmless, but a
    // larger one needs a later first record.
    const std::size_t first_record = 110;
    std::string bytes((first_record + SymbolsPerLibrary) * 10 + 8, '\0');
    for (int i = 0; i < SymbolsPerLibrary; ++i) {
      // Records in an order other than the table's, as a real library may keep them.
      const std::size_t record = first_record + static_cast<std::size_t>((i * 37) % 512);
      // Entry i of the table holds the record's number, not its byte offset. As 37 is odd, i * 37
      // modulo 512 gives each record exactly once: i = 14 gives 518 % 512 = 6, so record 116 at
      // byte 1160.
      put_word(bytes, 2 * static_cast<std::size_t>(i), static_cast<unsigned>(record));
      // The symbol number is the record's first word. Numbers run on from library to library and
      // wrap after 31999: in library 61, i = 279 gets 31999 and i = 280 gets 1000 again, so later
      // libraries repeat numbers already used.
      put_word(bytes, 10 * record,
               static_cast<unsigned>(1000 + ((n - 1) * SymbolsPerLibrary + i) % 31000));
    }
    std::ofstream file(library_directory + "/" + library_name(n), std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::ofstream index(library_directory + "/INDEX.VSL", std::ios::binary);
  const std::string header(2000, '\0');
  index.write(header.data(), static_cast<std::streamsize>(header.size()));
}

// Seconds that link_diskette takes for the whole diskette, on a freshly loaded index.
double time_link(const std::string& diskette, const std::string& drive_c) {
  RealFiles files;
  MemoryDisplay display;
  DriveMap map;
  // Entry 0 is drive A: and entry 2 is drive C:, the letters used in the paths below.
  map.directories[0].push_back(diskette);
  map.directories[2].push_back(drive_c);
  DosDrives drives(files, map, diskette);
  ProgramState state(display, drives);
  state.buffers.SymbolIndex = std::make_unique<Byte[]>(SymbolIndexBytes);
  state.buffers.LibraryCatalogue = std::make_unique<std::uint16_t[]>(CatalogueEntries);
  const char slot[] = "C:\\LIB";
  // sizeof counts the terminating zero, so it is copied too. Slot 1 is the one passed to
  // load_index and link_diskette, and C:\LIB is the LIB directory that main has laid out under
  // drive_c.
  std::copy(slot, slot + sizeof slot, state.LibraryDirectories[1].begin());
  if (load_index(state, 1) != IndexLoad::Loaded) {
    std::fprintf(stderr, "the index did not load\n");
    std::exit(1);
  }
  stamp_header(state);

  // Only link_diskette is timed; building the state, loading the index and stamping its header
  // come before the clock starts.
  const auto start = std::chrono::steady_clock::now();
  const auto result = static_cast<std::int16_t>(link_diskette(state, cp437("A:"), 1));
  const auto end = std::chrono::steady_clock::now();
  // The highest number laid out is 31999, so a run that ends with another value has not linked the
  // expected symbols and its time must not count.
  if (result != 1 || state.index.HighestSymbolNumber != 31999) {
    std::fprintf(stderr, "link_diskette gave %d\n", result);
    std::exit(1);
  }
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "libgraft-link-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string base = pattern;
  const std::string diskette = base + "/a";
  const std::string drive_c = base + "/c";
  lay_out(diskette, drive_c + "/LIB");

  std::vector<double> rounds;
  // The files are laid out once, while each round builds its own state and loads the index anew.
  for (int round = 0; round < Rounds; ++round) rounds.push_back(time_link(diskette, drive_c));
  fs::remove_all(base);

  const double total = bench::median(rounds);
  const double per_symbol_us = total / Symbols * 1e6;
  // 2.0 us times 65,024 symbols is 130.048 ms.
  const double budget_total_ms = BudgetMicroseconds * Symbols / 1000.0;
  std::printf("linking of %d libraries of %d symbols (%d symbols), median of %d rounds\n",
              Libraries, SymbolsPerLibrary, Symbols, Rounds);
  for (std::size_t round = 0; round < rounds.size(); ++round)
    std::printf("round %zu: %.3f ms\n", round, rounds[round] * 1000.0);
  std::printf("link_diskette total:      %.3f ms\n", total * 1000.0);
  std::printf("time per symbol:          %.3f us\n", per_symbol_us);
  // Fields are separated by tabs; the two dashes fill the reference and ratio columns, as nothing
  // is compared here.
  std::printf("ROW\tlinking, time per symbol\t%.3f us\t-\t-\t<= %.1f us\t%s\n", per_symbol_us,
              BudgetMicroseconds, per_symbol_us <= BudgetMicroseconds ? "within" : "OVER");
  std::printf("ROW\tlinking %d x %d symbols, total\t%.3f ms\t-\t-\t<= %.1f ms\t%s\n", Libraries,
              SymbolsPerLibrary, total * 1000.0, budget_total_ms,
              total * 1000.0 <= budget_total_ms ? "within" : "OVER");
  // A row marked OVER does not change the exit status; only a failed set-up or link ends with 1.
  return 0;
}
