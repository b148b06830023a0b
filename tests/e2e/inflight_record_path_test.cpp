// What the built program does with whatever lies where a fixed-disk image's in-flight record
// would be, before it writes anything: a record of its own form that was torn while it was
// written names nothing and goes; anything else (a link, a FIFO, a device, a huge file, a
// directory, another volume's record, another user's file) refuses the run, untouched and
// unread past its bound. And an image beside which no record can be written is refused too,
// except for a dry run, which writes no record.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "expected_screens.h"
#include "fixed_disk_fixture.h"
#include "fixed_disks.h"
#include "inflight_records.h"
#include "install_fixture.h"
#include "program_run.h"
#include "test_support.h"
#include "volume_facts.h"

namespace fx = install_fixture;
namespace fd = fixed_disks;
namespace fdf = fixed_disk_fixture;
namespace ir = inflight_records;
namespace vf = volume_facts;

namespace {

using expected::CompletedText;

const std::string NotARecord =
    ".libgraft-inflight is not a record of this image; remove it if no run of libgraft is using "
    "the image";

// A run that hangs on a FIFO or reads a device without end is killed instead.
constexpr RunBound Bound = {20, 512};

// The bytes with those outside printable ASCII as dots.
std::string printable(std::string bytes) {
  for (char& c : bytes)
    if (c < ' ' || c > '~') c = '.';
  return bytes;
}

// What a path is, as far as a change to it would show: its kind, mode, owner, size, blocks and
// modification time; a link's target and what lies there; a small regular file's bytes; a
// directory's names. Devices and large files are never read.
std::string path_state(const std::string& path, bool follow = false) {
  struct stat info {};
  if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) return "missing";
  std::string state =
      "mode " + std::to_string(info.st_mode) + " owner " + std::to_string(info.st_uid) + " size " +
      std::to_string(info.st_size) + " blocks " + std::to_string(info.st_blocks) + " modified " +
      std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
  if (S_ISLNK(info.st_mode)) {
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    state += " link to " + std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0) +
             ", there: " + path_state(path, true);
  } else if (S_ISREG(info.st_mode) && info.st_size <= (1 << 20)) {
    const std::string bytes = read_file(path);
    char check[16];
    std::snprintf(check, sizeof check, "%08x", ir::crc32(bytes));
    state +=
        " bytes with CRC-32 " + std::string(check) + ", starting " + printable(bytes.substr(0, 24));
  } else if (S_ISDIR(info.st_mode)) {
    for (const std::string& name : directory_names(path))
      state += " [" + name + ": " + path_state(path + "/" + name) + "]";
  }
  return state;
}

// The three-diskette fixture with its fixed disk in an MBR image with FAT16, made once; each
// test lays out a fixture of its own around a copy of it.
struct RecordPath : ::testing::Test {
  static inline const fx::Plan plan = fx::three_diskettes();
  static inline std::string base;
  static void SetUpTestSuite() { base = fdf::base_image(plan, fd::Fat16Mbr); }

  // A fixture under a fresh folder with a copy of the image at folder/disk.img.
  struct Fixture {
    TempDir root;
    fx::Layout layout;
    explicit Fixture(const std::string& image) : layout(fx::lay_out(plan, root.path)) {
      fdf::use_copy_of_image(layout, root.path, image);
    }
  };

  void SetUp() override { ASSERT_FALSE(base.empty()) << "the base image could not be made"; }
};

// One hostile thing at the record path: how the test makes it there, given the record path, a
// folder of the test's own elsewhere, and the volume.
struct Hostile {
  const char* name;
  std::function<bool(const std::string& record, const std::string& elsewhere,
                     const vf::Geometry& volume)>
      make;
};

TEST_F(RecordPath, AnythingButARecordOfThisImageRefusesTheRunUntouched) {
  const Hostile cases[] = {
      {"a link to a file of the user's (mode 0600)",
       [](const std::string& record, const std::string& elsewhere, const vf::Geometry&) {
         write_file(elsewhere + "/notes.txt", "the user's own notes\n");
         return ::chmod((elsewhere + "/notes.txt").c_str(), 0600) == 0 &&
                ::symlink((elsewhere + "/notes.txt").c_str(), record.c_str()) == 0;
       }},
      {"a FIFO", [](const std::string& record, const std::string&,
                    const vf::Geometry&) { return ::mkfifo(record.c_str(), 0600) == 0; }},
      {"a link to /dev/zero",
       [](const std::string& record, const std::string&, const vf::Geometry&) {
         return ::symlink("/dev/zero", record.c_str()) == 0;
       }},
      {"a sparse file of 3 GB",
       [](const std::string& record, const std::string&, const vf::Geometry&) {
         return fat_images::run("truncate -s 3G " + fd::shell_quoted(record));
       }},
      {"a directory",
       [](const std::string& record, const std::string&, const vf::Geometry&) {
         write_file(record + "/inside.txt", "kept");
         return true;
       }},
      {"a well-formed record of another volume",
       [](const std::string& record, const std::string&, const vf::Geometry& volume) {
         vf::Geometry other = volume;
         other.serial ^= 0x00010000;
         write_file(record, ir::record_of(other, {{{volume.clusters, 1}}}));
         return true;
       }},
      {"a record of this volume padded past 64 KiB",
       [](const std::string& record, const std::string&, const vf::Geometry& volume) {
         std::string bytes = ir::record_of(volume, {{{volume.clusters, 1}}});
         bytes.resize(64 * 1024 + 1, '\0');
         write_file(record, bytes);
         return true;
       }},
      {"a file of another form",
       [](const std::string& record, const std::string&, const vf::Geometry&) {
         write_file(record, "a note about this image\n");
         return true;
       }},
      {"a record of this volume owned by another user",
       [](const std::string& record, const std::string&, const vf::Geometry& volume) {
         write_file(record, ir::record_of(volume, {{{volume.clusters, 1}}}));
         return ::chown(record.c_str(), 65534, 65534) == 0;
       }},
  };
  for (const Hostile& hostile : cases) {
    SCOPED_TRACE(hostile.name);
    if (std::string(hostile.name).find("another user") != std::string::npos && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can give a file to another user\n", hostile.name);
      continue;
    }
    Fixture fixture(base);
    const std::string image = fixture.layout.fixed_disk;
    const std::string record = image + ".libgraft-inflight";
    TempDir elsewhere;
    const vf::Geometry volume = vf::geometry(image, fd::Fat16Mbr);
    ASSERT_TRUE(hostile.make(record, elsewhere.path, volume));
    const std::string record_before = path_state(record);
    const std::string elsewhere_before = path_state(elsewhere.path);
    const std::string image_before = read_file(image);

    const ProgramRun run = fdf::install_every_diskette(fixture.layout, Bound);
    EXPECT_EQ(run.stopped, "") << "the run was killed";
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find("libgraft: " + image + NotARecord), std::string::npos) << run.errors;
    EXPECT_TRUE(run.pictures.empty()) << "a screen was shown";
    EXPECT_EQ(path_state(record), record_before);
    EXPECT_EQ(path_state(elsewhere.path), elsewhere_before);
    EXPECT_TRUE(read_file(image) == image_before) << "the image changed";
  }
  std::printf("%zu things at the record path tried\n", std::size(cases));
}

TEST_F(RecordPath, TheRecordIsLookedForBesideTheImagesRealFile) {
  // The image is given through a link in another folder; a FIFO lies beside the real file.
  Fixture fixture(base);
  const std::string real = fixture.layout.fixed_disk;
  const std::string record = real + ".libgraft-inflight";
  ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
  ASSERT_EQ(ir::record_path(real), record);
  TempDir links;
  const std::string link = links / "c-drive.img";
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  fixture.layout.fixed_disk = link;
  const std::string image_before = read_file(real);

  const ProgramRun run = fdf::install_every_diskette(fixture.layout, Bound);
  EXPECT_EQ(run.stopped, "") << "the run was killed";
  EXPECT_EQ(run.status, 1) << run.errors;
  EXPECT_NE(run.errors.find(NotARecord), std::string::npos) << run.errors;
  EXPECT_TRUE(read_file(real) == image_before) << "the image changed";
  struct stat info {};
  EXPECT_TRUE(::lstat(record.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
  EXPECT_EQ(directory_names(links.path), std::vector<std::string>{"c-drive.img"})
      << "something was written beside the link";
}

TEST_F(RecordPath, ATornRecordOfTheProgramsOwnFormNamesNothingAndIsRemoved) {
  // The record of a run cut while it wrote it: the mark and some of the rest, or all of it with
  // a check value that does not match. It names the first free clusters, where that run's data
  // would have gone.
  ASSERT_EQ(ir::crc32("123456789"), 0xCBF43926u) << "the test's own CRC-32 is not zlib's";
  struct Torn {
    const char* name;
    std::function<std::string(const std::string&)> tear;
  };
  const Torn cases[] = {
      {"the mark alone", [](const std::string& whole) { return whole.substr(0, 8); }},
      {"cut inside the volume fields",
       [](const std::string& whole) { return whole.substr(0, 19); }},
      {"cut inside the chains",
       [](const std::string& whole) { return whole.substr(0, whole.size() - 9); }},
      {"cut before the check value",
       [](const std::string& whole) { return whole.substr(0, whole.size() - 4); }},
      {"a wrong check value",
       [](const std::string& whole) {
         std::string bytes = whole;
         bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
         return bytes;
       }},
  };
  for (const Torn& torn : cases) {
    SCOPED_TRACE(torn.name);
    Fixture fixture(base);
    const std::string image = fixture.layout.fixed_disk;
    const vf::Geometry volume = vf::geometry(image, fd::Fat16Mbr);
    const std::vector<std::uint32_t> free = vf::free_clusters(image, volume, 20);
    ASSERT_EQ(free.size(), 20u);
    const std::string whole = ir::record_of(
        volume, {ir::chain_of({free.begin(), free.begin() + 14}), ir::chain_of({free[19]})});
    const std::string record = image + ".libgraft-inflight";
    write_file(record, torn.tear(whole));

    const ProgramRun run = fdf::install_every_diskette(fixture.layout, Bound);
    EXPECT_EQ(run.stopped, "") << "the run was killed";
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find(CompletedText), std::string::npos) << run.output;
    EXPECT_EQ(run.errors.find(NotARecord), std::string::npos) << run.errors;
    EXPECT_FALSE(file_exists(record)) << "the torn record was left";
    for (const std::string& problem :
         fdf::installation_problems(plan, fixture.layout, fd::Fat16Mbr, fixture.layout.old_index))
      ADD_FAILURE() << problem;
    const fd::Output checked = fd::fsck(image, fd::Fat16Mbr);
    EXPECT_TRUE(checked.succeeded) << checked.text;
  }
  std::printf("%zu torn records tried\n", std::size(cases));
}

// The image's folder seen read-only by the run, through a private mount namespace: the folder
// bound read-only over itself, and the image file bound (writable) over its place in it. A
// script sets this up and then becomes the command it is given; another becomes the program.
struct ReadOnlyFolder {
  std::string script;   // runs its arguments as a command
  std::string program;  // runs the built program with its arguments
  std::string reason;   // why it cannot be done here, or empty

  ReadOnlyFolder(const TempDir& scratch, const std::string& folder, const std::string& stored,
                 const std::string& image) {
    script = scratch / "read-only-folder.sh";
    write_file(script,
               "#!/bin/sh\n"
               "exec unshare -m sh -c 'mount --bind \"$1\" \"$1\" && "
               "mount -o remount,bind,ro \"$1\" && mount --bind \"$2\" \"$3\" && shift 3 && "
               "exec \"$@\"' sh " +
                   fd::shell_quoted(folder) + " " + fd::shell_quoted(stored) + " " +
                   fd::shell_quoted(image) + " \"$@\"\n");
    program = scratch / "libgraft-read-only-folder.sh";
    write_file(program, "#!/bin/sh\nexec " + fd::shell_quoted(script) + " " +
                            fd::shell_quoted(LIBGRAFT_BINARY) + " \"$@\"\n");
    ::chmod(script.c_str(), 0755);
    ::chmod(program.c_str(), 0755);
    // The folder must refuse a new file while the image in it can be opened for writing.
    const std::string probe = fd::shell_quoted(script) +
                              " sh -c 'touch \"$0/probe\" 2>/dev/null && exit 3; "
                              ": 1<>\"$1\" || exit 4' " +
                              fd::shell_quoted(folder) + " " + fd::shell_quoted(image);
    const int status = std::system((probe + " >/dev/null 2>&1").c_str());
    if (status != 0)
      reason = "a read-only bind mount in a private mount namespace cannot be made here (" +
               std::to_string(status) + ")";
  }
};

TEST_F(RecordPath, AnImageBesideWhichNoRecordCanBeWrittenIsRefusedButADryRunGoesThrough) {
  Fixture fixture(base);
  // The image lies in a folder of its own, which the run sees read-only; its bytes are kept
  // in another folder and bound over an empty file of the same name.
  const std::string stored = fixture.layout.fixed_disk;
  const std::string folder = fixture.root / "drive";
  const std::string image = folder + "/disk.img";
  write_file(image, "");
  TempDir scratch;
  const ReadOnlyFolder read_only(scratch, folder, stored, image);
  if (!read_only.reason.empty()) GTEST_SKIP() << read_only.reason;
  fixture.layout.fixed_disk = image;
  const std::string before = read_file(stored);

  const ProgramRun refused =
      fdf::install_every_diskette(fixture.layout, Bound, {}, read_only.program);
  EXPECT_EQ(refused.stopped, "") << "the run was killed";
  EXPECT_EQ(refused.status, 1) << refused.errors;
  EXPECT_NE(refused.errors.find("libgraft: cannot write beside " + image + ": "), std::string::npos)
      << refused.errors;
  EXPECT_NE(refused.errors.find(" (libgraft keeps a record of each write there)"),
            std::string::npos)
      << refused.errors;
  EXPECT_TRUE(refused.pictures.empty()) << "a screen was shown";
  EXPECT_TRUE(read_file(stored) == before) << "the image changed";

  const std::string before_dry_run = read_file(stored);
  const ProgramRun dry =
      fdf::install_every_diskette(fixture.layout, Bound, {"--dry-run"}, read_only.program);
  EXPECT_EQ(dry.stopped, "") << "the run was killed";
  EXPECT_EQ(dry.status, 0) << dry.errors;
  EXPECT_NE(dry.output.find(CompletedText), std::string::npos) << dry.output;
  EXPECT_NE(dry.output.find("Dry run: nothing was written."), std::string::npos) << dry.output;
  EXPECT_TRUE(read_file(stored) == before_dry_run) << "the dry run changed the image";
  EXPECT_EQ(directory_names(folder), std::vector<std::string>{"disk.img"});
}

}  // namespace
