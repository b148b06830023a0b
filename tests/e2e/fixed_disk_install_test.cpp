// Installations by the built program into drive C: held in a hard-disk image (an MBR disk with
// FAT16, one with FAT32, a disk without a partition table, a fixed VHD). The images are made
// with sfdisk, mkfs.fat and mcopy and read back with mcopy, mdir and fsck.fat alone; the index
// expected is computed from what the test put on the diskettes, as for a directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "expected_screens.h"
#include "fixed_disk_fixture.h"
#include "fixed_disks.h"
#include "index_model.h"
#include "install_fixture.h"
#include "program_run.h"
#include "test_support.h"

namespace fx = install_fixture;
namespace im = index_model;
namespace fd = fixed_disks;
namespace fdf = fixed_disk_fixture;

namespace {

using expected::CompletedText;

// An even second, which a FAT time holds exactly: 2003-04-05 06:07:08 UTC.
constexpr std::int64_t DisketteSeconds = 1049522828;

// What a completed installation leaves, read out of the image: the new index in both library
// directories, every library its diskette's bytes and time, the other files as they were. The
// index written is given back.
std::string expect_installed(const fx::Plan& plan, const fx::Layout& layout,
                             const fd::DiskKind& kind, const std::string& old_index,
                             const ProgramRun& run) {
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.output.find(CompletedText), std::string::npos) << run.output;
  // The file system is checked on the image as the run left it, before any file is read out, so a
  // damaged FAT is reported apart from wrong file contents.
  const fd::Output checked = fd::fsck(layout.fixed_disk, kind);
  EXPECT_TRUE(checked.succeeded) << checked.text;
  TempDir out;
  EXPECT_TRUE(fdf::copy_tree_out(layout.fixed_disk, kind, out.path));
  // From here on the paths in seen lead into the copied-out tree, so the image's files can be read
  // like ordinary host files.
  const fx::Layout seen = fdf::with_fixed_disk_at(layout, out.path);
  const std::string written = read_file(seen.library_directory + "/INDEX.VSL");
  // Bytes 50 to 149 are cut out below, and substr throws when the text is shorter than 50 bytes. A
  // missing or short index is therefore recorded as a failure and handed back at once; an ASSERT
  // cannot be used in a function that returns a string.
  if (written.size() < 150) {
    ADD_FAILURE() << "no index in the image";
    return written;
  }
  const std::vector<bool> every(plan.diskettes.size(), true);
  // The 100 bytes from offset 50 come from the written index itself, so this comparison tests the
  // rest of the index against the plan. The flags in every say that each diskette was installed.
  EXPECT_EQ(written, fx::new_index(plan, old_index, written.substr(50, 100), every));
  EXPECT_EQ(read_file(seen.second_directory + "/INDEX.VSL"), written);
  for (const auto& [name, bytes] : layout.source_files) {
    EXPECT_EQ(read_file(seen.library_directory + "/" + name), bytes) << name;
    EXPECT_EQ(modified_seconds(seen.library_directory + "/" + name), DisketteSeconds) << name;
  }
  // Of the old files, only the libraries in the second directory are compared. The index there is
  // replaced by the run and was checked above, and WIN.INI is checked by itself below.
  for (const auto& [path, bytes] : seen.old_files)
    if (path.find("/TYPE/DLIB") != std::string::npos) {
      EXPECT_EQ(read_file(path), bytes) << path;
    }
  EXPECT_NE(read_file(out.path + "/WINDOWS/WIN.INI").find("SYMBOLS=C:\\VS\\SYMBOLS"),
            std::string::npos);
  return written;
}

TEST(FixedDiskInstallation, EveryKindOfImageTakesTwoInstallationsAndStaysSound) {
  const fx::Plan plan = fx::three_diskettes();
  // FAT directory entries hold local time without a zone. EST5 lies five hours west of UTC, so the
  // diskettes' 06:07:08 UTC is 01:07:08 there, and a conversion left out on one side would show as
  // a five-hour difference.
  ZoneForRuns zone("EST5");
  for (const fd::DiskKind* kind : fdf::InstallKinds) {
    SCOPED_TRACE(kind->name);
    TempDir root;
    fx::Layout layout = fx::lay_out(plan, root.path);
    // The times must be set before the first run, because expect_installed demands this exact
    // second on every installed library.
    fdf::set_diskette_times(layout, DisketteSeconds);
    ASSERT_TRUE(fdf::move_fixed_disk_into_image(layout, root / "disk.img", *kind));
    // A fixed VHD is the raw disk followed by a footer, so everything past the disk's own size is
    // the footer: for 4 megabytes, everything from byte 4,194,304. The other kinds have none to
    // keep.
    const std::string footer =
        kind->vhd ? read_file(layout.fixed_disk).substr(std::size_t{kind->megabytes} << 20) : "";

    // The installation runs while the arguments are evaluated, so the image is inspected only
    // after the program has ended. The index it returns is the old index of the second run.
    const std::string first = expect_installed(plan, layout, *kind, layout.old_index,
                                               fdf::install_every_diskette(layout));
    // The second run replaces every library and the index in their own directory entries.
    expect_installed(plan, layout, *kind, first, fdf::install_every_diskette(layout));

    const std::string listing = fd::listing(layout.fixed_disk, *kind, "VS/SYMBOLS");
    // The listing pads the base name to eight characters and puts a space, not a dot, before the
    // extension, hence the four spaces after DLIB1.
    for (const char* name : {"DLIB1    VSL", "DLIB2    VSL", "DLIB6    VSL", "INDEX    VSL"})
      EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    EXPECT_FALSE(file_exists(layout.fixed_disk + ".libgraft-inflight"));
    if (kind->vhd) {
      EXPECT_EQ(read_file(layout.fixed_disk).substr(std::size_t{kind->megabytes} << 20), footer);
    }
  }
}

// The image is judged by its contents here, not byte by byte: a sound file system, the old index,
// and no trace of the library that did not fit.
TEST(FixedDiskInstallation, AFullDiskIsErrorThirteenWithTheImageAsItWas) {
  // A library larger than the whole 4 MB disk: its copy meets a full disk.
  fx::Plan plan = fx::first_diskette();
  // 5u << 20 is 5,242,880 bytes against the disk's 4,194,304, so the copy cannot fit however
  // little else is stored. The size has to change before lay_out makes the files from the plan.
  plan.diskettes[0].libraries[1].file_bytes = 5u << 20;
  TempDir root;
  fx::Layout layout = fx::lay_out(plan, root.path);
  ASSERT_TRUE(fdf::move_fixed_disk_into_image(layout, root / "disk.img", fd::SmallFat16Mbr));
  const ProgramRun run = fdf::install_every_diskette(layout);
  EXPECT_EQ(run.status, 1) << run.errors;
  EXPECT_NE(run.errors.find("libgraft: error #13: Destination disk is full.\n"), std::string::npos)
      << run.errors;
  const fd::Output checked = fd::fsck(layout.fixed_disk, fd::SmallFat16Mbr);
  EXPECT_TRUE(checked.succeeded) << checked.text;
  EXPECT_EQ(fd::get(layout.fixed_disk, fd::SmallFat16Mbr, "VS/SYMBOLS/INDEX.VSL"),
            layout.old_index);
  // A copy cut short would give its bytes here; "<missing>" means that not even a partial library
  // stayed behind.
  EXPECT_EQ(fd::get(layout.fixed_disk, fd::SmallFat16Mbr, "VS/SYMBOLS/DLIB2.VSL"), "<missing>");
}

TEST(FixedDiskInstallation, AnImageThatAnotherProgramHoldsIsRefusedUnchanged) {
  const fx::Plan plan = fx::three_diskettes();
  TempDir root;
  fx::Layout layout = fx::lay_out(plan, root.path);
  ASSERT_TRUE(fdf::move_fixed_disk_into_image(layout, root / "disk.img", fd::Fat16Mbr));
  const std::string before = read_file(layout.fixed_disk);
  // The lock an emulator takes on its image: an open-file-description write lock.
  const int held = ::open(layout.fixed_disk.c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  // Zeroed fields matter: a start and length of 0 cover the whole file however long it is, and an
  // open-file-description lock requires l_pid to be 0.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // F_OFD_SETLK does not wait, so a conflict fails the test at once. The lock belongs to this open
  // file description and lasts until held is closed, which must not happen before the run has
  // ended.
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);

  const ProgramRun run = fdf::install_every_diskette(layout);
  ::close(held);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find(layout.fixed_disk + ": the image is in use by another program"),
            std::string::npos)
      << run.errors;
  // The refusal has to come at startup, before the first screen is drawn.
  EXPECT_TRUE(run.pictures.empty()) << "a screen was shown";
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole disk images.
  EXPECT_TRUE(read_file(layout.fixed_disk) == before) << "the image changed";
  EXPECT_FALSE(file_exists(layout.fixed_disk + ".libgraft-inflight"));
}

}  // namespace

namespace {

TEST(FixedDiskInstallation, TheIndexToolsListCheckAndRepairInsideTheImage) {
  const fx::Plan plan = fx::three_diskettes();
  const fd::DiskKind& kind = fd::Fat32Mbr;
  TempDir root;
  fx::Layout layout = fx::lay_out(plan, root.path);
  ASSERT_TRUE(fdf::move_fixed_disk_into_image(layout, root / "disk.img", kind));
  ASSERT_EQ(fdf::install_every_diskette(layout).status, 0);
  // Each call starts the built program afresh on the same image, so the tools see only what
  // earlier runs stored in it.
  auto tool = [&](const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {LIBGRAFT_BINARY, "--drive", "C=" + layout.fixed_disk};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_command(root.path, root.path, argv);
  };

  const ProgramRun listed = tool({"--list"});
  EXPECT_EQ(listed.status, 0) << listed.errors;
  EXPECT_NE(listed.output.find("library\t3\tDLIB3.VSL\tSymbol #3 & #4\t10\n"), std::string::npos)
      << listed.output;
  EXPECT_NE(listed.output.find("library\t6\tDLIB6.VSL\tCustom Library #1\t15\n"), std::string::npos)
      << listed.output;
  // This clean result before the damage ties the complaint below to the deleted file alone.
  EXPECT_EQ(tool({"--check"}).output, "no inconsistency\n");

  fat_images::allow_any_geometry();
  // The library is deleted behind the program's back: the index still lists number 5 while its
  // file is gone from the drive.
  ASSERT_TRUE(fat_images::run("mdel -i " +
                              fd::shell_quoted(fd::at_volume(layout.fixed_disk, kind)) +
                              " ::VS/SYMBOLS/DLIB5.VSL"));
  const ProgramRun damaged = tool({"--check"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.output.find("library 5: DLIB5.VSL is in no library directory"),
            std::string::npos)
      << damaged.output;

  // The index is read after --check and before --repair, so the differences found below are the
  // repair's own.
  const std::string before = fd::get(layout.fixed_disk, kind, "VS/SYMBOLS/INDEX.VSL");
  const ProgramRun repaired = tool({"--repair"});
  EXPECT_EQ(repaired.status, 0) << repaired.errors;
  EXPECT_NE(repaired.output.find("drop\t5\tDLIB5.VSL\n"), std::string::npos) << repaired.output;
  const std::string after = fd::get(layout.fixed_disk, kind, "VS/SYMBOLS/INDEX.VSL");
  // The loop reads both indexes up to the same limit, so equal sizes are required first.
  ASSERT_EQ(after.size(), before.size());
  // Symbols are compared as two-byte words from number 1000 on. Those of library 5, 1150 to 1174,
  // must have become 0, while neighbours such as 1149 and 1175 keep their old word.
  for (std::size_t k = 1000; k < after.size() / 2; ++k) {
    const bool dropped = k >= 1150 && k < 1175;
    ASSERT_EQ(im::index_word(after, k), dropped ? 0 : im::index_word(before, k)) << "symbol " << k;
  }
  // The repair has to reach both copies of the index, not only the one in the library directory.
  EXPECT_EQ(fd::get(layout.fixed_disk, kind, "VS/TYPE/INDEX.VSL"), after);
  const fd::Output checked = fd::fsck(layout.fixed_disk, kind);
  EXPECT_TRUE(checked.succeeded) << checked.text;
  EXPECT_EQ(tool({"--check"}).output, "no inconsistency\n");
}

}  // namespace

namespace {

TEST(FixedDiskInstallation, AFullRootDirectoryIsErrorThirteenWithTheImageAsItWas) {
  // The library directory is the root of C:, whose 16 entries are all taken.
  fx::Plan plan;
  plan.diskettes = {{{{2, "Optional Library #2", {1040, 1041, 1042}, 3000}}}};
  TempDir root;
  fx::Layout layout = fx::lay_out(plan, root.path);
  const std::string tree = root / "tree";
  // This SYMBOLS entry makes the root itself the library directory, so a new library needs a root
  // entry.
  write_file(tree + "/WINDOWS/WIN.INI", "[V&S]\r\nSYMBOLS=C:\\\r\n");
  write_file(tree + "/INDEX.VSL", layout.old_index);
  std::string names = "WINDOWS INDEX.VSL";
  // Fourteen fillers with WINDOWS and INDEX.VSL make 16 entries. Even FILLER14 fits the
  // eight-character limit in capitals, so no name takes extra entries for a long form.
  for (int i = 1; i <= 14; ++i) {
    write_file(tree + "/FILLER" + std::to_string(i), "filler");
    names += " FILLER" + std::to_string(i);
  }
  const fd::DiskKind& kind = fd::SmallFat16Mbr;
  const std::string image = root / "disk.img";
  // The root directory of FAT16 has a fixed size, set here to 16 entries; on FAT32 it could grow
  // and would not fill up this way.
  ASSERT_TRUE(fd::make_disk(image, kind, "-r 16"));
  ASSERT_TRUE(fat_images::run("cd " + fd::shell_quoted(tree) + " && mcopy -s -m -i " +
                              fd::shell_quoted(fd::at_volume(image, kind)) + " " + names + " ::"));
  // The image was built by hand from its own tree, so the layout must be pointed at it before the
  // run.
  layout.fixed_disk = image;
  const std::string before = read_file(image);

  const ProgramRun run = fdf::install_every_diskette(layout);
  EXPECT_EQ(run.status, 1) << run.errors;
  // The 3000-byte library would fit in the free space; the missing directory entry alone leads to
  // the same error as a full disk.
  EXPECT_NE(run.errors.find("libgraft: error #13: Destination disk is full.\n"), std::string::npos)
      << run.errors;
  EXPECT_TRUE(read_file(image) == before) << "the image changed";
  const fd::Output checked = fd::fsck(image, kind);
  EXPECT_TRUE(checked.succeeded) << checked.text;
}

}  // namespace

namespace {

TEST(FixedDiskInstallation, ADryRunIntoAnImageCompletesAndLeavesItAsItWas) {
  const fx::Plan plan = fx::three_diskettes();
  TempDir root;
  fx::Layout layout = fx::lay_out(plan, root.path);
  ASSERT_TRUE(fdf::move_fixed_disk_into_image(layout, root / "disk.img", fd::Fat16Mbr));
  const std::string before = read_file(layout.fixed_disk);
  std::vector<std::string> arguments = fx::drive_arguments(layout);
  arguments.push_back("--dry-run");
  const std::string scratch = root / "scratch";
  make_directory(scratch);
  // The program is started directly because of the extra argument, with the keys for all three
  // diskettes, since a dry run goes through the same screens to the end.
  const ProgramRun run =
      run_program(scratch, layout.diskettes[0], arguments, fx::installation_script(3));
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.output.find(CompletedText), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Dry run: nothing was written."), std::string::npos);
  EXPECT_TRUE(read_file(layout.fixed_disk) == before) << "the image changed";
  EXPECT_FALSE(file_exists(layout.fixed_disk + ".libgraft-inflight"));
}

}  // namespace
