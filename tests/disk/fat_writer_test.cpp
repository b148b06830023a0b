// Files replaced and created inside fixed-disk images, read back with mtools and judged by
// fsck.fat: every layout, long names kept, full directories and disks refused with nothing
// changed, a subdirectory grown by a cluster, locked and diskette images refused, and an
// interrupted run's record applied only to clusters that nothing uses.

#include "disk/fat/fat_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "fat_writes.h"
#include "fixed_disks.h"
#include "test_support.h"

namespace {

using fixed_disks::DiskKind;

const std::string Settings = "[V&S]\r\nSYMBOLS=C:\\VSLIB\r\n";
const std::string Library = fat_images::sample_bytes(20 * 1024, 1);
const std::string Index = fat_images::sample_bytes(3000, 2);

// A drive C: as the program finds it: WINDOWS\WIN.INI, the library directory and its index.
bool make_drive(const std::string& image, const DiskKind& kind) {
  return fixed_disks::make_disk(image, kind) &&
         fixed_disks::make_directory(image, kind, "WINDOWS") &&
         fixed_disks::put(image, kind, "WINDOWS/WIN.INI", Settings) &&
         fixed_disks::make_directory(image, kind, "VSLIB") &&
         fixed_disks::put(image, kind, "VSLIB/DLIB1.VSL", Library) &&
         fixed_disks::put(image, kind, "VSLIB/INDEX.VSL", Index);
}

// Files are written in pieces of an odd size, as a copy writes them.
constexpr std::size_t CopyPiece = 7001;

// The modification time mcopy gives a copy of a file in the volume, which it reads from the
// FAT's date and time in the zone of TZ.
std::int64_t copied_time(const std::string& image, const DiskKind& kind,
                         const std::string& dos_path) {
  TempDir scratch;
  const std::string copy = scratch / "copy";
  if (!fat_images::run(
          "mcopy -m -n -i " + fat_images::shell_quoted(fixed_disks::at_volume(image, kind)) + " " +
          fat_images::shell_quoted("::" + dos_path) + " " + fat_images::shell_quoted(copy)))
    return -1;
  return modified_seconds(copy);
}

TEST(FatWriter, ReplacesAndCreatesFilesInEveryLayout) {
  const ZoneForRuns zone("EST5EDT");  // for this process and the tools
  const std::string new_settings = "[V&S]\r\n";
  const std::string new_library = fat_images::sample_bytes(100 * 1024 + 17, 3);
  const std::string added = fat_images::sample_bytes(33 * 1024, 4);
  const std::string new_index = fat_images::sample_bytes(3100, 5);
  constexpr std::int64_t Copied = 992001667;  // 2001-06-08 07:21:07 in New York, summer time
  for (const DiskKind& kind : {fixed_disks::Fat16Mbr, fixed_disks::Fat32Mbr,
                               fixed_disks::Superfloppy, fixed_disks::Fat16Vhd}) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    const std::string image = dir / "c.img";
    ASSERT_TRUE(make_drive(image, kind));
    const std::string before = read_file(image);
    {
      RealFiles files;
      FatWriter writer(files, image);
      ASSERT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
      EXPECT_EQ(write_whole(writer, {"windows"}, "win.ini", new_settings, {}, CopyPiece),
                FatWrite::Done);
      EXPECT_EQ(write_whole(writer, {"VSLIB"}, "DLIB1.VSL", new_library, {Copied, 0}, CopyPiece),
                FatWrite::Done);
      EXPECT_EQ(write_whole(writer, {"vslib"}, "dlib2.vsl", added, {Copied, 0}, CopyPiece),
                FatWrite::Done);
      EXPECT_EQ(write_whole(writer, {"VSLIB"}, "Index.Vsl", new_index, {}, CopyPiece),
                FatWrite::Done);
      EXPECT_EQ(write_whole(writer, {"VSLIB"}, "EMPTY.VSL", "", {}, CopyPiece), FatWrite::Done);
      EXPECT_TRUE(writer.finish());
    }
    EXPECT_EQ(fixed_disks::get(image, kind, "WINDOWS/WIN.INI"), new_settings);
    EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/DLIB1.VSL"), new_library);
    EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/DLIB2.VSL"), added);
    EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/INDEX.VSL"), new_index);
    EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/EMPTY.VSL"), "");
    // Created names are stored in capitals; a replaced one keeps its entry.
    const std::string listed = fixed_disks::listing(image, kind, "VSLIB");
    EXPECT_NE(listed.find("DLIB2    VSL"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("dlib2"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("Index"), std::string::npos) << listed;
    // The FAT keeps local time in two-second steps.
    EXPECT_EQ(copied_time(image, kind, "VSLIB/DLIB2.VSL"), Copied - 1);
    EXPECT_EQ(copied_time(image, kind, "VSLIB/DLIB1.VSL"), Copied - 1);
    const fixed_disks::Output checked = fixed_disks::fsck(image, kind);
    EXPECT_TRUE(checked.succeeded) << checked.text;
    const std::string after = read_file(image);
    ASSERT_EQ(after.size(), before.size());
    // Nothing before the volume (the partition table) or after it (a VHD's footer) changes.
    const std::size_t start = std::size_t{kind.start} * 512;
    EXPECT_EQ(after.substr(0, start), before.substr(0, start));
    EXPECT_EQ(after.substr(after.size() - 512), before.substr(before.size() - 512));
    EXPECT_FALSE(file_exists(image + ".libgraft-inflight"));
  }
}

TEST(FatWriter, ReplacedFileKeepsItsLongName) {
  const DiskKind& kind = fixed_disks::Fat16Mbr;
  TempDir dir;
  const std::string image = dir / "c.img";
  ASSERT_TRUE(make_drive(image, kind));
  ASSERT_TRUE(fixed_disks::put(image, kind, "VSLIB/Library One.vsl", Library));
  ASSERT_NE(fixed_disks::listing(image, kind, "VSLIB").find("LIBRAR~1 VSL"), std::string::npos);
  const std::string replacement = fat_images::sample_bytes(9000, 6);
  {
    RealFiles files;
    FatWriter writer(files, image);
    ASSERT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
    ASSERT_EQ(write_whole(writer, {"VSLIB"}, "librar~1.vsl", replacement, {}, CopyPiece),
              FatWrite::Done);
  }
  EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/Library One.vsl"), replacement);
  const std::string listed = fixed_disks::listing(image, kind, "VSLIB");
  EXPECT_NE(listed.find("Library One.vsl"), std::string::npos) << listed;
  const fixed_disks::Output checked = fixed_disks::fsck(image, kind);
  EXPECT_TRUE(checked.succeeded) << checked.text;
}

TEST(FatWriter, FullRootDirectoryRefusesANewFileAndChangesNothing) {
  const DiskKind& kind = fixed_disks::Superfloppy;
  TempDir dir;
  const std::string image = dir / "c.img";
  // A root of one sector: 16 entries, all taken.
  ASSERT_TRUE(fixed_disks::make_disk(image, kind, "-r 16"));
  for (int n = 0; n < 16; ++n)
    ASSERT_TRUE(fixed_disks::put(image, kind, "F" + std::to_string(n) + ".TXT", "old"));
  const std::string before = read_file(image);
  RealFiles files;
  {
    FatWriter writer(files, image);
    ASSERT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
    EXPECT_EQ(writer.create_pending({}, "NEW.TXT").result, FatWrite::DirectoryFull);
  }
  EXPECT_EQ(read_file(image), before);
  // A file that is there keeps its entry, so the full root takes its new self.
  {
    FatWriter writer(files, image);
    ASSERT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
    EXPECT_EQ(write_whole(writer, {}, "F3.TXT", "new", {}, CopyPiece), FatWrite::Done);
  }
  EXPECT_EQ(fixed_disks::get(image, kind, "F3.TXT"), "new");
  const fixed_disks::Output checked = fixed_disks::fsck(image, kind);
  EXPECT_TRUE(checked.succeeded) << checked.text;
}

TEST(FatWriter, FullDiskRefusesTheFileAndChangesNoFile) {
  const DiskKind& kind = fixed_disks::Superfloppy;
  TempDir dir;
  const std::string image = dir / "c.img";
  ASSERT_TRUE(make_drive(image, kind));
  // Fill the disk to within 40 KiB of its end.
  const std::string listed = fixed_disks::listing(image, kind, "");
  const std::size_t free_at = listed.rfind(" bytes free");
  ASSERT_NE(free_at, std::string::npos) << listed;
  // mdir groups the digits with spaces: "7 924 736 bytes free".
  std::string number;
  const std::size_t line = listed.rfind('\n', free_at) + 1;
  for (char c : listed.substr(line, free_at - line))
    if (c >= '0' && c <= '9') number += c;
  const std::size_t free_bytes = std::stoul(number);
  ASSERT_TRUE(
      fixed_disks::put(image, kind, "FILLER.BIN", std::string(free_bytes - 40 * 1024, 'x')));
  const std::string before = read_file(image);
  const std::string metadata_before = before.substr(0, 4 * 512 + 2 * 64 * 512);

  RealFiles files;
  {
    FatWriter writer(files, image);
    ASSERT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
    // A replacement needs room beside the old file: it is refused too.
    EXPECT_EQ(
        write_whole(writer, {"VSLIB"}, "DLIB1.VSL", std::string(60 * 1024, 'n'), {}, CopyPiece),
        FatWrite::DiskFull);
    EXPECT_EQ(
        write_whole(writer, {"VSLIB"}, "DLIB9.VSL", std::string(60 * 1024, 'n'), {}, CopyPiece),
        FatWrite::DiskFull);
  }
  EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/DLIB1.VSL"), Library);
  EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/DLIB9.VSL"), "<missing>");
  const fixed_disks::Output checked = fixed_disks::fsck(image, kind);
  EXPECT_TRUE(checked.succeeded) << checked.text;
  // The boot sector, the FATs and the root directory are byte for byte as they were.
  EXPECT_EQ(read_file(image).substr(0, metadata_before.size()), metadata_before);
}

TEST(FatWriter, FullSubdirectoryGrowsByACluster) {
  for (const DiskKind& kind : {fixed_disks::Superfloppy, fixed_disks::Fat32Mbr}) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    const std::string image = dir / "c.img";
    ASSERT_TRUE(fixed_disks::make_disk(image, kind));
    ASSERT_TRUE(fixed_disks::make_directory(image, kind, "VSLIB"));
    // A cluster of 512 bytes holds 16 entries: . and .., and 14 files (mdir counts all 16).
    for (int n = 0; n < 14; ++n)
      ASSERT_TRUE(
          fixed_disks::put(image, kind, "VSLIB/F" + std::to_string(n) + ".VSL", std::to_string(n)));
    const std::string added = fat_images::sample_bytes(1500, 7);
    {
      RealFiles files;
      FatWriter writer(files, image);
      ASSERT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
      ASSERT_EQ(write_whole(writer, {"VSLIB"}, "ADDED.VSL", added, {}, CopyPiece), FatWrite::Done);
      ASSERT_EQ(write_whole(writer, {"VSLIB"}, "ADDED2.VSL", "second", {}, CopyPiece),
                FatWrite::Done);
    }
    EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/ADDED.VSL"), added);
    EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/ADDED2.VSL"), "second");
    for (int n = 0; n < 14; ++n)
      EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/F" + std::to_string(n) + ".VSL"),
                std::to_string(n));
    EXPECT_NE(fixed_disks::listing(image, kind, "VSLIB").find("18 files"), std::string::npos)
        << fixed_disks::listing(image, kind, "VSLIB");
    const fixed_disks::Output checked = fixed_disks::fsck(image, kind);
    EXPECT_TRUE(checked.succeeded) << checked.text;
  }
}

TEST(FatWriter, RefusesNamesAndPlacesItCannotWrite) {
  const DiskKind& kind = fixed_disks::Superfloppy;
  TempDir dir;
  const std::string image = dir / "c.img";
  ASSERT_TRUE(make_drive(image, kind));
  const std::string before = read_file(image);
  struct Case {
    const char* name;
    VolumePath directory;
    const char* file;
    FatWrite expected;
  };
  const Case cases[] = {
      {"base longer than eight", {"VSLIB"}, "LIBRARIES.VSL", FatWrite::BadName},
      {"extension longer than three", {"VSLIB"}, "DLIB.VSLX", FatWrite::BadName},
      {"two dots", {"VSLIB"}, "A.B.C", FatWrite::BadName},
      {"a space", {"VSLIB"}, "A B.VSL", FatWrite::BadName},
      {"empty", {"VSLIB"}, "", FatWrite::BadName},
      {"missing directory", {"NOSUCH"}, "A.VSL", FatWrite::NotFound},
      {"a file as directory", {"WINDOWS", "WIN.INI"}, "A.VSL", FatWrite::NotFound},
      {"the name of a directory", {}, "vslib", FatWrite::NotFound},
  };
  RealFiles files;
  FatWriter writer(files, image);
  ASSERT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(writer.create_pending(c.directory, c.file).result, c.expected);
  }
  EXPECT_TRUE(writer.finish());
  EXPECT_EQ(read_file(image), before);
}

// Holds an open-file-description lock on a file in a child process, as an emulator does on
// its image, until the object goes.
struct LockingProcess {
  pid_t child = -1;
  int release[2] = {-1, -1};
  explicit LockingProcess(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    child = ::fork();
    if (child == 0) {
      const int handle = ::open(path.c_str(), O_RDWR);
      struct flock range {};
      // An emulator locks a few bytes near the start of its image, shared.
      range.l_type = F_RDLCK;
      range.l_whence = SEEK_SET;
      range.l_start = 100;
      range.l_len = 1;
      const char taken = handle >= 0 && ::fcntl(handle, F_OFD_SETLK, &range) == 0 ? 'y' : 'n';
      if (::write(ready[1], &taken, 1) != 1) ::_exit(1);
      char ignored;
      if (::read(release[0], &ignored, 1) < 0) ::_exit(1);
      ::_exit(0);
    }
    char taken = 'n';
    EXPECT_EQ(::read(ready[0], &taken, 1), 1);
    EXPECT_EQ(taken, 'y');
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~LockingProcess() {
    if (child <= 0) return;
    if (::write(release[1], "x", 1) != 1) ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(release[0]);
    ::close(release[1]);
  }
};

TEST(FatWriter, LockedImageIsRefusedWithNothingChanged) {
  const DiskKind& kind = fixed_disks::Fat16Mbr;
  TempDir dir;
  const std::string image = dir / "c.img";
  ASSERT_TRUE(make_drive(image, kind));
  const std::string before = read_file(image);
  RealFiles files;
  {
    LockingProcess emulator(image);
    FatWriter writer(files, image);
    EXPECT_EQ(writer.open(), FatWriterOpen::Locked);
    EXPECT_EQ(writer.message(), image +
                                    ": the image is in use by another program (an emulator, or "
                                    "another run of libgraft); nothing was changed");
    EXPECT_NE(writer.create_pending({"VSLIB"}, "NEW.VSL").result, FatWrite::Done);
  }
  // A second writer in this very process is kept out by the first one's lock as well.
  {
    FatWriter first(files, image);
    ASSERT_EQ(first.open(), FatWriterOpen::Opened) << first.message();
    FatWriter second(files, image);
    EXPECT_EQ(second.open(), FatWriterOpen::Locked);
  }
  EXPECT_EQ(read_file(image), before);
  // Once the lock is given back, the image opens.
  FatWriter writer(files, image);
  EXPECT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
}

TEST(FatWriter, DisketteImagesAreNeverWritten) {
  TempDir dir;
  const std::string image = dir / "a.img";
  ASSERT_TRUE(fat_images::make_image(image, 1440, ""));
  const std::string before = read_file(image);
  RealFiles files;
  FatWriter writer(files, image);
  EXPECT_EQ(writer.open(), FatWriterOpen::NotFixedDisk);
  EXPECT_EQ(writer.message(), image + ": a diskette image, which is never written");
  writer.finish();
  EXPECT_EQ(read_file(image), before);
}

TEST(FatWriter, RecordOfAnInterruptedRunFreesOnlyUnusedClusters) {
  const DiskKind& kind = fixed_disks::Fat16Mbr;
  TempDir dir;
  const std::string image = dir / "c.img";
  ASSERT_TRUE(make_drive(image, kind));
  RealFiles files;
  InflightRecord record;
  {
    FatWriter writer(files, image);
    ASSERT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
    record.volume_start = static_cast<std::uint64_t>(writer.layout().volume_start);
    record.cluster_count = writer.layout().cluster_count;
  }
  const std::string boot = read_file(image).substr(std::size_t{kind.start} * 512, 512);
  for (int i = 0; i < 4; ++i)
    record.volume_serial |=
        std::uint32_t{static_cast<unsigned char>(boot[39 + static_cast<std::size_t>(i)])}
        << (8 * i);
  // A record that names every cluster of the disk, the files' and directories' among them.
  record.chains.push_back({{2, record.cluster_count}});
  const std::vector<Byte> bytes = encode_inflight_record(record);
  write_file(image + ".libgraft-inflight", std::string(bytes.begin(), bytes.end()));
  {
    FatWriter writer(files, image);
    ASSERT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
  }
  EXPECT_FALSE(file_exists(image + ".libgraft-inflight"));
  EXPECT_EQ(fixed_disks::get(image, kind, "WINDOWS/WIN.INI"), Settings);
  EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/DLIB1.VSL"), Library);
  EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/INDEX.VSL"), Index);
  const fixed_disks::Output checked = fixed_disks::fsck(image, kind);
  EXPECT_TRUE(checked.succeeded) << checked.text;
}

}  // namespace
