// Writes into hard-disk images against their references, each in one run and each run checked
// (status 0, fsck.fat -n clean):
// - three diskettes of four libraries of 512 symbols into a FAT16 MBR image and into a FAT32
//   image, against mcopy of the same files into the same image followed by sync (<= 1.15 x);
// - the same into the FAT16 image, against one pwrite of the same bytes and fdatasync, the
//   disk's own limit (<= 2 x);
// - the time to the first screen on a 16 GB FAT32 image, against a 64 MB one (<= 1.2 x);
// - the three diskettes into a library directory of 20,000 entries, against an empty one
//   (<= 1.3 x);
// - the peak memory of an installation into an image of 1 and of 127 libraries (<= 8 MiB).

#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "install_fixture.h"
#include "shell_text.h"

namespace fs = std::filesystem;
namespace fx = install_fixture;
using shell_text::run_quietly;
using shell_text::shell_quoted;

namespace {

constexpr int Rounds = 7;
constexpr std::size_t LibraryBytes = 64 * 1024;
constexpr unsigned PartitionStart = 2048;

// One kind of hard disk the benchmark makes.
struct Disk {
  const char* name;
  unsigned megabytes;
  const char* partition;  // sfdisk line, or "" for a disk without a partition table
  const char* options;    // mkfs.fat options
};
constexpr Disk Fat16 = {"FAT16 MBR image", 64, "start=2048, type=6", "-F 16"};
constexpr Disk Fat32 = {"FAT32 image", 64, "", "-F 32 -s 1"};
constexpr Disk BigFat32 = {"16 GB FAT32 image", 16384, "", "-F 32"};

// Three diskettes of four libraries of 512 symbols each, no library installed before.
fx::Plan three_by_four() {
  fx::Plan plan;
  plan.diskettes.resize(3);
  for (int id = 1; id <= 12; ++id) {
    fx::Library library;
    library.id = id;
    library.description = "Optional Library #" + std::to_string(id);
    for (int i = 0; i < 512; ++i)
      library.symbols.push_back(static_cast<std::uint16_t>(1000 + 512 * (id - 1) + i));
    library.file_bytes = LibraryBytes;
    plan.diskettes[static_cast<std::size_t>((id - 1) / 4)].libraries.push_back(library);
  }
  return plan;
}

std::string volume_of(const std::string& image, const Disk& disk) {
  return *disk.partition != '\0' ? image + "@@" + std::to_string(PartitionStart * 512) : image;
}

/// Makes an image of the disk holding the fixture's fixed-disk tree (and extra files in the
/// library directory); true when every tool succeeded.
bool make_image(const fx::Layout& layout, const Disk& disk, const std::string& image) {
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  const bool partitioned = *disk.partition != '\0';
  const unsigned kilobytes = disk.megabytes * 1024 - (partitioned ? PartitionStart / 2 : 0);
  return run_quietly("rm -f " + shell_quoted(image) + " && truncate -s " +
                     std::to_string(disk.megabytes) + "M " + shell_quoted(image)) &&
         (!partitioned || run_quietly("printf 'label: dos\\n" + std::string(disk.partition) +
                                      "\\n' | sfdisk -q " + shell_quoted(image))) &&
         run_quietly("mkfs.fat " + std::string(disk.options) +
                     (partitioned ? " --offset=" + std::to_string(PartitionStart) : "") + " " +
                     shell_quoted(image) + " " + std::to_string(kilobytes)) &&
         run_quietly("cd " + shell_quoted(layout.fixed_disk) + " && mcopy -s -m -i " +
                     shell_quoted(volume_of(image, disk)) + " WINDOWS VS ::");
}

/// Whether fsck.fat finds the image's volume sound.
bool sound(const std::string& image, const Disk& disk) {
  if (*disk.partition == '\0') return run_quietly("fsck.fat -n " + shell_quoted(image));
  const std::string volume = image + ".volume";
  const bool checked =
      run_quietly("dd if=" + shell_quoted(image) + " of=" + shell_quoted(volume) +
                  " bs=512 skip=" + std::to_string(PartitionStart) + " status=none") &&
      run_quietly("fsck.fat -n " + shell_quoted(volume));
  fs::remove(volume);
  return checked;
}

/// The seconds of a shell command, or a negative time when it failed.
double command_seconds(const std::string& command) {
  const bench::ChildRun run = bench::run_child({"/bin/sh", "-c", command}, "");
  return run.status == 0 ? run.seconds : -1;
}

// A fixture laid out once, with a pristine image of each disk to copy before each run.
struct Site {
  std::string base;
  fx::Plan plan;
  fx::Layout layout;
  std::string keys;
  std::string output;
  long written_bytes = 0;  // the library files and the indexes an installation writes
};

bool lay_out(Site& site, const std::string& name) {
  std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  site.base = pattern;
  site.plan = three_by_four();
  site.layout = fx::lay_out(site.plan, site.base + "/fixture", 1000);
  site.keys = site.base + "/keys";
  site.output = site.base + "/output";
  fx::put_file(site.keys, fx::installation_script(site.plan.diskettes.size()));
  for (const auto& [name_, bytes] : site.layout.source_files)
    site.written_bytes += static_cast<long>(bytes.size());
  // The new index goes into both library directories.
  site.written_bytes += 2 * static_cast<long>(site.layout.old_index.size());
  return true;
}

/// One installation into the image (copied from the pristine one first); its time, or negative
/// when it did not complete or left an unsound image.
double install_into(const Site& site, const std::string& pristine, const Disk& disk,
                    long* peak_kibibytes = nullptr) {
  const std::string image = site.base + "/disk.img";
  fs::copy_file(pristine, image, fs::copy_options::overwrite_existing);
  run_quietly("sync " + shell_quoted(image));
  std::vector<std::string> arguments = {bench::program_path(), "--keys", site.keys};
  for (const std::string& diskette : site.layout.diskettes)
    arguments.insert(arguments.end(), {"--drive", "A=" + diskette});
  arguments.insert(arguments.end(), {"--drive", "C=" + image});
  const bench::ChildRun run = bench::run_child(arguments, site.layout.diskettes[0], site.output);
  if (run.status != 0 || !sound(image, disk)) {
    std::fprintf(stderr, "the installation into the %s failed (status %d):\n%s\n", disk.name,
                 run.status, fx::get_file(site.output).c_str());
    return -1;
  }
  if (peak_kibibytes != nullptr) *peak_kibibytes = run.peak_kibibytes;
  return run.seconds;
}

/// mcopy of the files an installation writes into the image, then sync of the image.
double mcopy_into(const Site& site, const std::string& pristine, const Disk& disk) {
  const std::string image = site.base + "/disk.img";
  fs::copy_file(pristine, image, fs::copy_options::overwrite_existing);
  run_quietly("sync " + shell_quoted(image));
  std::string files;
  for (const std::string& diskette : site.layout.diskettes)
    for (const auto& entry : fs::directory_iterator(diskette))
      if (entry.path().filename() != "LIBGRAFT.DAT") files += " " + shell_quoted(entry.path());
  const std::string index = site.layout.library_directory + "/INDEX.VSL";
  const std::string volume = shell_quoted(volume_of(image, disk));
  return command_seconds("mcopy -o -m -i " + volume + files + " ::VS/SYMBOLS && mcopy -o -m -i " +
                         volume + " " + shell_quoted(index) + " ::VS/SYMBOLS && mcopy -o -m -i " +
                         volume + " " + shell_quoted(index) + " ::VS/TYPE && sync " +
                         shell_quoted(image));
}

/// One pwrite of as many bytes into a new file beside the image, and fdatasync.
double one_write(const Site& site) {
  const std::string path = site.base + "/limit";
  const std::vector<char> bytes(static_cast<std::size_t>(site.written_bytes), 'x');
  const auto start = std::chrono::steady_clock::now();
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0 ||
      ::pwrite(file, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
      ::fdatasync(file) != 0)
    return -1;
  ::close(file);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::remove(path);
  return seconds;
}

/// The time to the first screen on the image: an empty key script ends the run at the menu.
double first_screen(const Site& site, const std::string& image) {
  const std::string empty = site.base + "/no-keys";
  fx::put_file(empty, "");
  const bench::ChildRun run =
      bench::run_child({bench::program_path(), "--keys", empty, "--drive",
                        "A=" + site.layout.diskettes[0], "--drive", "C=" + image},
                       site.layout.diskettes[0], site.output);
  return run.status == 3 ? run.seconds : -1;
}

// The medians of a pair of figures measured in turn, round after round.
struct Pair {
  std::vector<double> ours, reference;
  bool failed = false;
  void add(double our_time, double reference_time) {
    if (our_time < 0 || reference_time < 0) failed = true;
    ours.push_back(our_time);
    reference.push_back(reference_time);
  }
  double ratio() const { return bench::median(ours) / bench::median(reference); }
};

void print_pair(const char* figure, const Pair& pair, const char* budget_text, double budget) {
  const double ours = bench::median(pair.ours);
  const double reference = bench::median(pair.reference);
  std::printf("%-58s %8.1f ms  reference %8.1f ms  %.2f x (budget %s)%s\n", figure, ours * 1000,
              reference * 1000, pair.ratio(), budget_text, pair.ratio() <= budget ? "" : "  OVER");
  bench::print_row(figure, bench::with_unit(ours * 1000, "%.1f", "ms"),
                   bench::with_unit(reference * 1000, "%.1f", "ms"), pair.ratio(), budget_text,
                   pair.ratio() <= budget);
}

}  // namespace

int main() {
  Site site;
  if (!lay_out(site, "libgraft-image-write-bench")) return 1;
  const std::string pristine16 = site.base + "/fat16.img";
  const std::string pristine32 = site.base + "/fat32.img";
  const std::string big = site.base + "/big.img";
  const std::string small = site.base + "/small.img";
  if (!make_image(site.layout, Fat16, pristine16) || !make_image(site.layout, Fat32, pristine32) ||
      !make_image(site.layout, BigFat32, big) || !make_image(site.layout, Fat32, small)) {
    std::fprintf(stderr, "the images could not be made with sfdisk, mkfs.fat and mcopy\n");
    fs::remove_all(site.base);
    return 1;
  }
  std::printf(
      "3 diskettes of 4 libraries of 512 symbols (%zu KiB each), %ld bytes written, "
      "median of %d rounds\n",
      LibraryBytes / 1024, site.written_bytes, Rounds);

  Pair fat16_mcopy, fat32_mcopy, fat16_limit, first, crowded;
  for (int round = 0; round < Rounds; ++round) {
    fat16_mcopy.add(install_into(site, pristine16, Fat16), mcopy_into(site, pristine16, Fat16));
    fat32_mcopy.add(install_into(site, pristine32, Fat32), mcopy_into(site, pristine32, Fat32));
    fat16_limit.add(install_into(site, pristine16, Fat16), one_write(site));
    first.add(first_screen(site, big), first_screen(site, small));
  }

  // A library directory of 20,000 entries (empty files, so that no cluster is taken), beside the
  // same disk with the library directory as it was.
  const std::string many = site.base + "/many";
  fs::create_directories(many);
  for (int n = 0; n < 20000; ++n) fx::put_file(many + "/F" + std::to_string(n) + ".DAT", "");
  const std::string crowded_image = site.base + "/crowded.img";
  if (!make_image(site.layout, Fat16, crowded_image) ||
      !run_quietly("mcopy -m -i " + shell_quoted(volume_of(crowded_image, Fat16)) + " " +
                   shell_quoted(many) + "/* ::VS/SYMBOLS")) {
    std::fprintf(stderr, "the crowded image could not be made with mcopy\n");
    fs::remove_all(site.base);
    return 1;
  }
  for (int round = 0; round < Rounds; ++round)
    crowded.add(install_into(site, crowded_image, Fat16), install_into(site, pristine16, Fat16));

  // The peak memory with one library and with 127 of them, each in a FAT16 image.
  long peak_one = 0, peak_all = 0;
  {
    bench::LargestInstallation largest;
    if (!bench::lay_out_largest_installation("libgraft-image-memory-bench", 320 * 1024, largest))
      return 1;
    Site all;
    all.base = largest.base;
    all.plan = largest.plan;
    all.layout = largest.layout;
    all.keys = largest.keys;
    all.output = largest.base + "/output";
    // A child's peak memory counts the memory of the process it was forked from, up to its exec:
    // the file bytes the layout held are given back first, so that the figure is the program's.
    ::malloc_trim(0);
    const std::string image = largest.base + "/pristine.img";
    const Disk disk = {"128 MB FAT16 MBR image", 128, "start=2048, type=6", "-F 16"};
    if (!make_image(all.layout, disk, image) || install_into(all, image, disk, &peak_all) < 0)
      peak_all = -1;
    fs::remove_all(largest.base);
    Site one;
    if (!lay_out(one, "libgraft-image-memory-one")) return 1;
    one.plan.diskettes.resize(1);
    one.plan.diskettes[0].libraries.resize(1);
    fs::remove_all(one.base + "/fixture");
    one.layout = fx::lay_out(one.plan, one.base + "/fixture", 1000);
    fx::put_file(one.keys, fx::installation_script(1));
    ::malloc_trim(0);
    const std::string one_image = one.base + "/pristine.img";
    if (!make_image(one.layout, Fat16, one_image) ||
        install_into(one, one_image, Fat16, &peak_one) < 0)
      peak_one = -1;
    fs::remove_all(one.base);
  }
  fs::remove_all(site.base);
  if (fat16_mcopy.failed || fat32_mcopy.failed || fat16_limit.failed || first.failed ||
      crowded.failed || peak_one < 0 || peak_all < 0)
    return 1;

  print_pair("install into a FAT16 image (reference: mcopy, then sync)", fat16_mcopy, "<= 1.15 x",
             1.15);
  print_pair("install into a FAT32 image (reference: mcopy, then sync)", fat32_mcopy, "<= 1.15 x",
             1.15);
  print_pair("install into an image (reference: one pwrite and fdatasync)", fat16_limit, "<= 2 x",
             2.0);
  print_pair("first screen on a 16 GB FAT32 image (reference: 64 MB)", first, "<= 1.2 x", 1.2);
  print_pair("install into a library directory of 20,000 entries (reference: empty)", crowded,
             "<= 1.3 x", 1.3);
  constexpr long MemoryBudget = 8 * 1024;
  std::printf("peak memory of an installation into an image: %ld KiB (1 library), %ld KiB (127)\n",
              peak_one, peak_all);
  bench::print_row("peak memory, installation of 127 libraries into an image",
                   std::to_string(peak_all) + " KiB", std::to_string(peak_one) + " KiB (1 library)",
                   static_cast<double>(peak_all) / static_cast<double>(peak_one), "<= 8 MiB",
                   peak_all <= MemoryBudget && peak_one <= MemoryBudget);
  return 0;
}
