// Installations from diskettes as people download them, run as the built program: archives made
// with zip, tar, 7z, gzip, xz, bzip2 and zstd (a stack of images given as one drive, one image,
// one diskette's files at the root or in a folder), an archive too large to read, TeleDisk files
// written by the test from the format's description (checked back to the raw image by libdsk's
// dsktrans first) and CopyQM files made by dsktrans. The expected index and files are computed
// from what the test put on the diskettes, as for the raw images.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "diskette_images.h"
#include "install_fixture.h"
#include "program_run.h"
#include "shell_text.h"
#include "teledisk_files.h"
#include "test_support.h"

namespace fx = install_fixture;
namespace di = diskette_images;
using shell_text::run_quietly;
using shell_text::shell_quoted;

namespace {

const std::string CompletedText =
    "Installation and linking of optional libraries completed successfully.";

// An even number of seconds, as a FAT time holds them: 2001-02-03 04:05:06 UTC.
constexpr std::int64_t DisketteSeconds = 981173106;

// The plan's first diskettes, as many as asked.
fx::Plan first_diskettes(std::size_t count) {
  fx::Plan plan = fx::three_diskettes();
  plan.diskettes.resize(count);
  return plan;
}

// Runs a whole installation of every diskette of the plan, A: given as the one path, from a
// directory on no drive; the report goes to the scratch directory.
ProgramRun install(const fx::Plan& plan, const fx::Layout& layout, const std::string& diskettes) {
  const std::string scratch = layout.root + "/scratch";
  make_directory(scratch);
  return run_program(scratch, layout.root,
                     {"--drive", "A=" + diskettes, "--drive", "C=" + layout.fixed_disk, "--report",
                      scratch + "/report.tsv"},
                     fx::installation_script(plan.diskettes.size()));
}

// The names of the copied files, in the order the report gives them.
std::vector<std::string> copied_names(const fx::Layout& layout) {
  std::vector<std::string> names;
  const std::string report = read_file(layout.root + "/scratch/report.tsv");
  std::size_t at = 0;
  while ((at = report.find("copy\tA:\\", at)) != std::string::npos) {
    at += 8;
    names.push_back(report.substr(at, report.find('\t', at) - at));
  }
  return names;
}

// What a completed installation of every diskette must leave: the new index in both library
// directories, every library its diskette's bytes, copied in the order of the stack.
void expect_installed(const fx::Plan& plan, const fx::Layout& layout, const ProgramRun& run) {
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.output.find(CompletedText), std::string::npos) << run.output;
  const std::string written = read_file(layout.library_directory + "/INDEX.VSL");
  ASSERT_GE(written.size(), 150u);
  const std::vector<bool> every(plan.diskettes.size(), true);
  EXPECT_EQ(written, fx::new_index(plan, layout.old_index, written.substr(50, 100), every));
  EXPECT_EQ(read_file(layout.second_directory + "/INDEX.VSL"), written);
  std::vector<std::string> in_order;
  for (const fx::Diskette& diskette : plan.diskettes)
    for (const fx::Library& library : diskette.libraries)
      in_order.push_back(fx::library_name(library.id));
  EXPECT_EQ(copied_names(layout), in_order);
  for (const auto& [name, bytes] : layout.source_files)
    EXPECT_EQ(read_file(layout.library_directory + "/" + name), bytes) << name;
}

// Images of the layout's diskettes under the given names in the fixture's root, in plan order.
bool make_images(const fx::Layout& layout, const std::vector<std::string>& names) {
  for (std::size_t d = 0; d < names.size(); ++d)
    if (!di::image_of_directory(layout.diskettes[d], layout.root + "/" + names[d], di::Formats[2],
                                DisketteSeconds))
      return false;
  return true;
}

TEST(PackedDisketteInstallation, EveryArchiveKindInstallsItsDiskettesInTheirOrder) {
  struct Case {
    const char* name;
    std::size_t diskettes;
    std::vector<std::string> images;  // made in the root, diskette by diskette; none: files
    std::string pack;                 // shell command run in the root, making the archive
    std::string archive;
    bool files_times;  // the copies have the diskette files' times, not the FAT's
  };
  const Case cases[] = {
      {"a zip of DISK1, DISK2 and DISK10 as a stack",
       3,
       {"DISK1.IMG", "DISK2.IMG", "DISK10.IMG"},
       "zip -q set.zip DISK10.IMG DISK2.IMG DISK1.IMG",
       "set.zip",
       false},
      {"a tar.gz of two images",
       2,
       {"disk1.img", "disk2.img"},
       "tar -czf set.tar.gz disk2.img disk1.img",
       "set.tar.gz",
       false},
      {"a tar.zst of two images in a folder",
       2,
       {"set/Disk 1.ima", "set/Disk 2.ima"},
       "tar --zstd -cf set.tar.zst set",
       "set.tar.zst",
       false},
      {"a 7z of two images",
       2,
       {"DISK1.IMG", "DISK2.IMG"},
       "7z a -bd set.7z DISK2.IMG DISK1.IMG",
       "set.7z",
       false},
      {"a gz of one image", 1, {"disk.img"}, "gzip -k disk.img", "disk.img.gz", false},
      {"an xz of one image", 1, {"disk.img"}, "xz -k disk.img", "disk.img.xz", false},
      {"a bz2 of one image", 1, {"disk.img"}, "bzip2 -k disk.img", "disk.img.bz2", false},
      {"a zst of one image", 1, {"disk.img"}, "zstd -q disk.img", "disk.img.zst", false},
      {"a zip of one diskette's files at its root",
       1,
       {},
       "cd diskette1 && zip -qr ../files.zip .",
       "files.zip",
       true},
      {"a zip of one diskette's files in one folder",
       1,
       {},
       "zip -qr files.zip diskette1",
       "files.zip",
       true},
      {"a tar.xz of one diskette's files in one folder",
       1,
       {},
       "tar -cJf files.tar.xz diskette1",
       "files.tar.xz",
       true},
  };
  ZoneForRuns utc("UTC0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const fx::Plan plan = first_diskettes(c.diskettes);
    const fx::Layout layout = fx::lay_out(plan, root.path);
    if (!c.images.empty()) make_directory(root / "set");
    ASSERT_TRUE(make_images(layout, c.images));
    ASSERT_TRUE(run_quietly("cd " + shell_quoted(root.path) + " && " + c.pack));
    const ProgramRun run = install(plan, layout, root / c.archive);
    expect_installed(plan, layout, run);
    // A copy has its source's time: the FAT's for an image, the member's for a file.
    for (std::size_t d = 0; d < plan.diskettes.size(); ++d)
      for (const fx::Library& library : plan.diskettes[d].libraries) {
        const std::string name = fx::library_name(library.id);
        EXPECT_EQ(
            modified_seconds(layout.library_directory + "/" + name),
            c.files_times ? modified_seconds(layout.diskettes[d] + "/" + name) : DisketteSeconds)
            << name;
      }
  }
  std::printf("archives: %zu kinds installed\n", std::size(cases));
}

TEST(PackedDisketteInstallation, AnArchiveOfMoreThan64MiBOfDiskettesIsAUsageError) {
  TempDir root;
  const fx::Plan plan = first_diskettes(1);
  const fx::Layout layout = fx::lay_out(plan, root.path);
  // 2.88 MB images, as many as pass 64 MiB: the message gives their size rounded up.
  const std::uint64_t image_bytes = 2880 * 1024;
  const std::uint64_t count = (std::uint64_t{64} << 20) / image_bytes + 1;
  ASSERT_TRUE(di::image_of_directory(layout.diskettes[0], root / "DISK1.IMG", di::Formats[6],
                                     DisketteSeconds));
  std::string names = " DISK1.IMG";
  for (std::uint64_t n = 2; n <= count; ++n) {
    ASSERT_TRUE(run_quietly("cp " + shell_quoted(root / "DISK1.IMG") + " " +
                            shell_quoted(root / ("DISK" + std::to_string(n) + ".IMG"))));
    names += " DISK" + std::to_string(n) + ".IMG";
  }
  ASSERT_TRUE(run_quietly("cd " + shell_quoted(root.path) + " && zip -q big.zip" + names));
  const std::uint64_t mebibytes = (count * image_bytes + (1u << 20) - 1) >> 20;

  const ProgramRun run = install(plan, layout, root / "big.zip");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.errors, "libgraft: --drive A=" + root / "big.zip" + ": " + root / "big.zip" +
                            " holds " + std::to_string(mebibytes) +
                            " MiB of diskettes, more than the 64 MiB libgraft reads\n"
                            "Try 'libgraft --help'.\n");
  EXPECT_TRUE(run.pictures.empty());
  EXPECT_EQ(read_file(layout.library_directory + "/INDEX.VSL"), layout.old_index);
  std::printf("a zip of %llu images, %llu MiB, refused\n", static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(mebibytes));
}

TEST(PackedDisketteInstallation, AnArchiveIsADisketteDriveOnly) {
  TempDir root;
  const fx::Plan plan = first_diskettes(1);
  const fx::Layout layout = fx::lay_out(plan, root.path);
  ASSERT_TRUE(make_images(layout, {"disk.img"}));
  ASSERT_TRUE(run_quietly("cd " + shell_quoted(root.path) + " && zip -q set.zip disk.img"));
  make_directory(root / "scratch");
  const ProgramRun run = run_program(root / "scratch", root.path,
                                     {"--drive", "A=" + layout.diskettes[0], "--drive",
                                      "C=" + layout.fixed_disk, "--drive", "D=" + root / "set.zip"},
                                     fx::installation_script(1));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.errors, "libgraft: --drive D=" + root / "set.zip" +
                            ": an archive of diskettes: only A: and B: take diskettes (read only), "
                            "so give D: as a directory or a hard-disk image\n"
                            "Try 'libgraft --help'.\n");
}

TEST(PackedDisketteInstallation, TeleDiskAndCopyQmDisketteImagesInstall) {
  struct Case {
    const char* name;
    const char* type;  // dsktrans's name for the format
    std::function<bool(const std::string& raw, const std::string& file)> make;
  };
  const Case cases[] = {
      {"TeleDisk", "tele",
       [](const std::string& raw, const std::string& file) {
         write_file(file, teledisk_files::td0_from_raw(read_file(raw), {}, false));
         return true;
       }},
      {"TeleDisk with advanced compression", "tele",
       [](const std::string& raw, const std::string& file) {
         write_file(file, teledisk_files::td0_from_raw(read_file(raw), {}, true));
         return true;
       }},
      {"CopyQM", "copyqm",
       [](const std::string& raw, const std::string& file) {
         return run_quietly("dsktrans -itype raw -otype copyqm " + shell_quoted(raw) + " " +
                            shell_quoted(file));
       }},
  };
  ZoneForRuns utc("UTC0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const fx::Plan plan = first_diskettes(1);
    const fx::Layout layout = fx::lay_out(plan, root.path);
    ASSERT_TRUE(make_images(layout, {"disk.img"}));
    const std::string file = root / "disk.dat";
    ASSERT_TRUE(c.make(root / "disk.img", file));
    // libdsk's own tool reads the file back to the very image it was made from.
    ASSERT_TRUE(run_quietly("dsktrans -itype " + std::string(c.type) + " -otype raw " +
                            shell_quoted(file) + " " + shell_quoted(root / "back.img")));
    ASSERT_EQ(read_file(root / "back.img"), read_file(root / "disk.img"));
    expect_installed(plan, layout, install(plan, layout, file));
    for (const auto& [name, bytes] : layout.source_files)
      EXPECT_EQ(modified_seconds(layout.library_directory + "/" + name), DisketteSeconds) << name;
  }
}

}  // namespace
