// DOS drives on diskette images: reading through the DOS streams and handles, the image read
// afresh at each insert prompt, an empty drive, images never written, and the current drive.

#include <gtest/gtest.h>

#include <string>

#include "dos/dos_drives.h"
#include "dos/dos_streams.h"
#include "fat_images.h"
#include "test_support.h"

namespace {

// The seconds are even because a FAT time counts in steps of two; an odd value could not be held,
// and the exact comparison of the handle's time would fail.
constexpr std::int64_t Seconds = 981173106;  // 2001-02-03 04:05:06 UTC, as the FAT holds it

// A 720 KB diskette image holding LIBGRAFT.DAT with the text, made with mkfs.fat and mcopy.
void make_diskette(const std::string& image, const std::string& text) {
  // A failed ASSERT returns from this helper alone, so a test that calls it directly goes on with
  // whatever the image holds by then.
  ASSERT_TRUE(fat_images::make_image(image, 720, ""));
  ASSERT_TRUE(fat_images::put(image, "LIBGRAFT.DAT", text, Seconds));
  ASSERT_TRUE(fat_images::make_directory(image, "SUB"));
  // The mixed case is deliberate: the tests ask for INNER.TXT and inner.txt, so a match has to
  // ignore case.
  ASSERT_TRUE(fat_images::put(image, "SUB/Inner.txt", "inner", Seconds));
}

// The whole of a DOS file read as text, or "<not opened>".
std::string text_of(DosDrives& drives, const char* dos_path) {
  // Text mode turns each CR LF into a single LF, so "first\r\n" on the diskette is compared as
  // "first\n".
  StreamPointer stream = open_dos_stream(drives, dos_path, "rt");
  if (!stream) return "<not opened>";
  std::string text;
  for (int byte = read_stream_byte(*stream); byte >= 0; byte = read_stream_byte(*stream))
    text.push_back(static_cast<char>(byte));
  close_stream(stream);
  return text;
}

struct ImageDrives : ::testing::Test {
  // Declared first because the initializers of image and fixed build their paths from it.
  TempDir root;
  std::string image = root / "disk.img";
  std::string fixed = root / "c";
  void SetUp() override {
    make_diskette(image, "first\r\n");
    // Making WINDOWS also makes c above it, the directory that C: is mapped to.
    make_directory(fixed + "/WINDOWS");
  }
};

TEST_F(ImageDrives, ReadsPathsOfAnyCaseAndSeparatorThroughTheStreams) {
  TestProgram program(drive_map({{'A', image}, {'C', fixed}}), fixed);
  DosDrives& drives = *program.drives;
  EXPECT_EQ(text_of(drives, "A:\\LIBGRAFT.DAT"), "first\n");
  EXPECT_EQ(text_of(drives, "a:/libgraft.dat"), "first\n");
  EXPECT_EQ(text_of(drives, "A:\\sub\\..\\SUB\\INNER.TXT"), "inner");
  // A ".." at the root stays at the root and "." is dropped, leaving SUB\inner.txt.
  EXPECT_EQ(text_of(drives, "A:\\..\\SUB\\.\\inner.txt"), "inner");
  // Each part is looked up in turn: LIBGRAFT.DAT is a file, so the path fails there although the
  // ".." after it would cancel the name.
  EXPECT_EQ(text_of(drives, "A:\\LIBGRAFT.DAT\\..\\SUB\\INNER.TXT"), "<not opened>");
  EXPECT_EQ(text_of(drives, "A:\\SUB"), "<not opened>");
  EXPECT_EQ(text_of(drives, "A:\\NOSUCH.DAT"), "<not opened>");
  DosLocation location;
  ASSERT_TRUE(drives.paths().locate_existing("A:\\sub\\inner.txt", location));
  // The location carries the names in capitals, neither as the path was typed nor as Inner.txt was
  // put on the image.
  EXPECT_EQ(location.volume_path, (VolumePath{"SUB", "INNER.TXT"}));
  // An image has no host path to give to those who list or remove host files.
  std::string host;
  EXPECT_FALSE(drives.paths().resolve_existing("A:\\LIBGRAFT.DAT", host));
}

TEST_F(ImageDrives, AHandleGivesTheFatTimeAsLocalTime) {
  // A FAT time has no zone and is taken as local time, so the zone is fixed at UTC for the result
  // to equal Seconds on any machine.
  const ZoneForRuns zone("UTC0");
  TestProgram program(drive_map({{'A', image}, {'C', fixed}}), fixed);
  DosDrives& drives = *program.drives;
  DosHandle handle = open_dos_handle(drives, "A:\\LIBGRAFT.DAT", 0);
  ASSERT_TRUE(handle.is_open());
  FileTime time;
  EXPECT_TRUE(handle_time(drives, handle, time));
  EXPECT_EQ(time, (FileTime{Seconds, 0}));
  close_dos_handle(drives, handle);
  EXPECT_FALSE(handle_time(drives, handle, time));
}

TEST_F(ImageDrives, AnImageIsNeverWritten) {
  TestProgram program(drive_map({{'A', image}, {'C', fixed}}), fixed);
  DosDrives& drives = *program.drives;
  const std::string before = read_file(image);
  EXPECT_FALSE(open_dos_stream(drives, "A:\\NEW.DAT", "wb"));
  EXPECT_FALSE(open_dos_stream(drives, "A:\\LIBGRAFT.DAT", "wb"));
  // Mode 2 is refused on the very file that mode 0 opens in the test above.
  EXPECT_FALSE(open_dos_handle(drives, "A:\\LIBGRAFT.DAT", 2).is_open());
  EXPECT_EQ(read_file(image), before);
  // The listing also shows that the refused opens left no temporary file beside the image.
  EXPECT_EQ(directory_names(root.path), (std::vector<std::string>{"c", "disk.img"}));
}

TEST_F(ImageDrives, AnImageGivenOnceIsReadAfreshAtEachInsertPrompt) {
  TestProgram program(drive_map({{'A', image}, {'C', fixed}}), fixed);
  DosDrives& drives = *program.drives;
  EXPECT_EQ(text_of(drives, "A:\\LIBGRAFT.DAT"), "first\n");

  // The user takes the diskette out: the drive is not ready until a diskette is back in it.
  const std::string second = root / "second.img";
  make_diskette(second, "second diskette\r\n");
  ASSERT_EQ(std::rename(image.c_str(), (root / "first.img").c_str()), 0);
  // Drive 0 is A:. The prompt finds no file at the image's path, which leaves the drive empty.
  drives.stacks().insert_next_diskette(0);
  EXPECT_EQ(text_of(drives, "A:\\LIBGRAFT.DAT"), "<not opened>");
  ASSERT_EQ(std::rename(second.c_str(), image.c_str()), 0);
  // Putting a file back at the path is not enough: the drive stays empty until the next insert
  // prompt looks there again.
  EXPECT_EQ(text_of(drives, "A:\\LIBGRAFT.DAT"), "<not opened>");

  drives.stacks().insert_next_diskette(0);
  EXPECT_EQ(text_of(drives, "A:\\LIBGRAFT.DAT"), "second diskette\n");
}

TEST_F(ImageDrives, AMixedStackMovesFromDirectoryToImageToEmpty) {
  write_file(root / "dir/LIBGRAFT.DAT", "directory\r\n");
  DriveMap map = drive_map({{'C', fixed}});
  // A: gets a stack of two, set directly in its slot 0; each insert prompt moves on one entry.
  map.directories[0] = {root / "dir", image};
  TestProgram program(map, fixed);
  DosDrives& drives = *program.drives;
  EXPECT_EQ(text_of(drives, "A:\\LIBGRAFT.DAT"), "directory\n");
  drives.stacks().insert_next_diskette(0);
  // With an image in the drive the directory is empty and the volume is set, so callers can tell
  // the two kinds of diskette apart.
  EXPECT_EQ(drives.stacks().drive_directory(0), "");
  EXPECT_NE(drives.stacks().drive_volume(0), nullptr);
  EXPECT_EQ(text_of(drives, "A:\\LIBGRAFT.DAT"), "first\n");
  // Past the last entry of a stack of two the drive is empty, unlike the image given alone above,
  // which is read again.
  drives.stacks().insert_next_diskette(0);
  EXPECT_EQ(drives.stacks().drive_volume(0), nullptr);
  EXPECT_EQ(text_of(drives, "A:\\LIBGRAFT.DAT"), "<not opened>");
}

TEST_F(ImageDrives, AWithAnImageIsCurrentWhenNoDirectoryDriveHoldsTheWorkingDirectory) {
  write_file(root / "dir/LIBGRAFT.DAT", "directory\r\n");
  make_directory(root / "elsewhere");
  struct Case {
    const char* name;
    std::vector<std::string> a;
    std::string working;
    int drive;
    const char* manifest;  // what LIBGRAFT.DAT of the current directory holds
  };
  // A directory drive that holds the working directory wins. Otherwise A: is current if its stack
  // has an image anywhere, even behind a directory, and C: if it has none. C: holds no
  // LIBGRAFT.DAT, so "<not opened>" goes with drive 2.
  const Case cases[] = {
      {"an image, started elsewhere: A: at its root", {image}, root / "elsewhere", 0, "first\n"},
      {"an image, started on C:: C: stays current", {image}, fixed, 2, "<not opened>"},
      {"a directory, started elsewhere: C:", {root / "dir"}, root / "elsewhere", 2, "<not opened>"},
      {"a directory then an image, started elsewhere: A:",
       {root / "dir", image},
       root / "elsewhere",
       0,
       "directory\n"},
      {"a directory then an image, started in the directory: A:",
       {root / "dir", image},
       root / "dir",
       0,
       "directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveMap map = drive_map({{'C', fixed}});
    map.directories[0] = c.a;
    TestProgram program(map, c.working);
    EXPECT_EQ(program.drives->stacks().current_drive(), c.drive);
    // The name has no drive or directory, so it is found through the current ones; this checks the
    // directory as well as the drive number.
    EXPECT_EQ(text_of(*program.drives, "LIBGRAFT.DAT"), c.manifest);
  }
}

}  // namespace
