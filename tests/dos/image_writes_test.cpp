// DOS streams written on a hard-disk image of C:: nothing is seen until the stream is closed,
// then mtools and the drive's own reading side both see the new file; a discarded stream and a
// failed one leave the image as it was. The image is made and read back with mtools.

#include "dos/image_writes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos_streams.h"
#include "fat_images.h"
#include "fixed_disks.h"
#include "little_endian.h"
#include "test_support.h"

namespace fd = fixed_disks;

namespace {

struct ImageStreams : ::testing::Test {
  const fd::DiskKind& kind = fd::SmallFat16Mbr;
  TempDir root;
  std::string image = root / "c.img";
  RealFiles files;
  std::unique_ptr<DosDrives> drives;

  void SetUp() override {
    ASSERT_TRUE(fd::make_disk(image, kind));
    ASSERT_TRUE(fd::make_directory(image, kind, "LIB"));
    ASSERT_TRUE(fd::put(image, kind, "LIB/Readme.txt", "old words"));
    drives = std::make_unique<DosDrives>(files, drive_map({{'C', image}}), root.path);
    std::string refused;
    ASSERT_TRUE(drives->stacks().open_fixed_disks(refused)) << refused;
  }

  // The whole of a file as the drive's reading side gives it, or "<missing>".
  std::string read_back(const char* dos_path) {
    StreamPointer stream = open_dos_stream(*drives, dos_path, "rb");
    if (!stream) return "<missing>";
    std::string bytes;
    char buffer[256];
    std::size_t got;
    while ((got = read_stream(*stream, buffer, 1, sizeof buffer)) > 0) bytes.append(buffer, got);
    close_stream(stream);
    return bytes;
  }

  static void put(DosStream& stream, const std::string& bytes) {
    EXPECT_EQ(write_stream(stream, bytes.data(), 1, bytes.size()), bytes.size());
  }
};

TEST_F(ImageStreams, AClosedStreamIsSeenByBothSidesAndNothingBefore) {
  // Read once, so that the reading side has the directory in hand before the write.
  EXPECT_EQ(read_back("C:\\LIB\\NEW.DAT"), "<missing>");
  StreamPointer created = open_dos_stream(*drives, "C:\\lib\\new.dat", "wb");
  StreamPointer replaced = open_dos_stream(*drives, "C:\\LIB\\README.TXT", "wb");
  ASSERT_TRUE(created && replaced);
  put(*created, std::string(5000, 'n'));
  put(*replaced, "new words");
  EXPECT_EQ(fd::get(image, kind, "LIB/NEW.DAT"), "<missing>");
  EXPECT_EQ(fd::get(image, kind, "LIB/Readme.txt"), "old words");

  std::vector<StreamPointer> streams;
  streams.push_back(std::move(created));
  streams.push_back(std::move(replaced));
  std::size_t placed = 0;
  EXPECT_TRUE(close_streams(streams, &placed));
  EXPECT_EQ(placed, 2u);
  EXPECT_EQ(fd::get(image, kind, "LIB/NEW.DAT"), std::string(5000, 'n'));
  EXPECT_EQ(read_back("C:\\LIB\\new.dat"), std::string(5000, 'n'));
  // The replaced file keeps its entry and its long name; the new one is named in capitals.
  EXPECT_EQ(fd::get(image, kind, "LIB/Readme.txt"), "new words");
  EXPECT_EQ(read_back("C:\\LIB\\README.TXT"), "new words");
  const std::string listing = fd::listing(image, kind, "LIB");
  EXPECT_NE(listing.find("Readme.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("NEW      DAT"), std::string::npos) << listing;
}

TEST_F(ImageStreams, AWriteTargetOnTheImageNamesItsWriterDirectoryAndName) {
  const std::string before = read_file(image);
  struct Case {
    const char* name;
    const char* dos_path;
    bool resolves;
    VolumePath directory;  // as the volume stores it: the test made LIB
    const char* file;      // the name as it was given
  };
  const Case cases[] = {
      {"a new file in a directory", "c:\\lib\\new.dat", true, {"LIB"}, "new.dat"},
      {"an existing file", "C:\\LIB\\README.TXT", true, {"LIB"}, "README.TXT"},
      {"a file at the root", "C:\\ROOT.DAT", true, {}, "ROOT.DAT"},
      {"dot dot back to the root", "C:\\LIB\\..\\UP.DAT", true, {}, "UP.DAT"},
      {"a missing directory", "C:\\NONE\\X.DAT", false, {}, ""},
      {"a closing separator", "C:\\LIB\\", false, {}, ""},
      {"dot dot as the name", "C:\\LIB\\..", false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTarget target;
    const bool resolved = drives->paths().resolve_for_writing(c.dos_path, target);
    EXPECT_EQ(resolved, c.resolves);
    if (!resolved) continue;
    EXPECT_NE(target.writer, nullptr);
    EXPECT_EQ(target.volume_directory, c.directory);
    EXPECT_EQ(target.name, c.file);
    // An image has no host path, directory or directory handle to write through.
    EXPECT_EQ(target.host_path, "");
    EXPECT_EQ(target.host_directory, "");
    EXPECT_FALSE(target.directory_handle.is_open());
  }
  drives.reset();
  EXPECT_TRUE(read_file(image) == before) << "resolving changed the image";
}

TEST_F(ImageStreams, NoWriteTargetOnADisketteImageNorOnADiskNotOpenedForWriting) {
  drives.reset();  // the fixture's writer lets the image go
  const std::string diskette = root / "a.img";
  ASSERT_TRUE(fat_images::make_image(diskette, 720, ""));
  DosDrives both(files, drive_map({{'A', diskette}, {'C', image}}), root.path);
  WriteTarget target;
  EXPECT_FALSE(both.paths().resolve_for_writing("C:\\LIB\\NEW.DAT", target));
  std::string refused;
  ASSERT_TRUE(both.stacks().open_fixed_disks(refused)) << refused;
  EXPECT_TRUE(both.paths().resolve_for_writing("C:\\LIB\\NEW.DAT", target));
  EXPECT_FALSE(both.paths().resolve_for_writing("A:\\NEW.DAT", target));
  EXPECT_FALSE(open_dos_stream(both, "A:\\NEW.DAT", "wb"));
}

TEST_F(ImageStreams, DiscardedAndRefusedStreamsLeaveTheImageAsItWas) {
  const std::string before = read_file(image);
  StreamPointer discarded = open_dos_stream(*drives, "C:\\LIB\\README.TXT", "wb");
  ASSERT_TRUE(discarded);
  put(*discarded, "never seen");
  discard_stream(discarded);
  {
    StreamPointer dropped = open_dos_stream(*drives, "C:\\LIB\\OTHER.DAT", "wb");
    ASSERT_TRUE(dropped);
    put(*dropped, "dropped with its stream");
  }
  // No directory, a name that is a directory's, a name DOS cannot hold.
  for (const char* path : {"C:\\NONE\\FILE.DAT", "C:\\LIB", "C:\\LIB\\A+B.DAT"})
    EXPECT_FALSE(open_dos_stream(*drives, path, "wb")) << path;
  drives.reset();  // the writer lets the image go
  EXPECT_TRUE(read_file(image) == before) << "the image changed";
  EXPECT_TRUE(fd::fsck(image, kind).succeeded);
}

TEST_F(ImageStreams, AFullDiskFailsTheWriteAndTheCloseWithNothingChanged) {
  const std::string before = fd::listing(image, kind, "LIB");
  StreamPointer stream = open_dos_stream(*drives, "C:\\LIB\\HUGE.DAT", "wb");
  ASSERT_TRUE(stream);
  const std::string chunk(1 << 20, 'h');
  bool short_write = false;
  for (int i = 0; i < 8 && !short_write; ++i)
    short_write = write_stream(*stream, chunk.data(), 1, chunk.size()) < chunk.size();
  EXPECT_TRUE(short_write);
  EXPECT_FALSE(close_stream(stream));
  drives.reset();
  // The data went into free clusters only: the file system is as it was.
  EXPECT_EQ(fd::listing(image, kind, "LIB"), before);
  EXPECT_EQ(fd::get(image, kind, "LIB/HUGE.DAT"), "<missing>");
  const fd::Output checked = fd::fsck(image, kind);
  EXPECT_TRUE(checked.succeeded) << checked.text;
}

TEST_F(ImageStreams, FatWordsGoIntoTheEntryAsTheyAreInPlaceOfTheTime) {
  namespace fi = fat_images;
  struct Case {
    const char* name;
    const char* dos_path;
    std::string stored;  // the entry's 11 bytes in LIB
    fi::DateWords words;
  };
  const Case cases[] = {
      {"a new file, 0x0000 0x0000", "C:\\LIB\\NEW.DAT", "NEW     DAT", {0x0000, 0x0000}},
      {"a replaced file, month 13 at 24:00:60", "C:\\LIB\\README.TXT", "README  TXT",
       fi::date_words(2001, 13, 3, 24, 0, 60)},
      {"a new file, a time of the daylight-saving gap in Berlin", "C:\\LIB\\PLAIN.DAT",
       "PLAIN   DAT", fi::date_words(1994, 3, 27, 2, 30, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamPointer stream = open_dos_stream(*drives, c.dos_path, "wb");
    ASSERT_TRUE(stream);
    put(*stream, "dated");
    // The time the copy also gives, which the words take the place of: 2003-04-05 06:07:08 UTC.
    set_stream_time(*stream, FileTime{1049522828, 0});
    set_stream_stamp(*stream, FatStamp{c.words.date, c.words.time});
    ASSERT_TRUE(close_stream(stream));

    const fi::BootFields fields = fi::boot_fields(image, std::int64_t{kind.start} * 512);
    const std::int64_t entry = fi::entry_at_path(image, fields, {"LIB        ", c.stored});
    ASSERT_GE(entry, 0);
    const std::string disk = read_file(image);
    EXPECT_EQ(word_at(disk, entry + 22), c.words.time) << "changed at";
    EXPECT_EQ(word_at(disk, entry + 24), c.words.date) << "changed on";
    EXPECT_EQ(disk.at(static_cast<std::size_t>(entry + 13)), '\0') << "made at hundredths";
    EXPECT_EQ(word_at(disk, entry + 14), c.words.time) << "made at";
    EXPECT_EQ(word_at(disk, entry + 16), c.words.date) << "made on";
    EXPECT_EQ(word_at(disk, entry + 18), c.words.date) << "last read on";
    EXPECT_EQ(read_back(c.dos_path), "dated");
  }
  drives.reset();
  const fd::Output checked = fd::fsck(image, kind);
  EXPECT_TRUE(checked.succeeded) << checked.text;
}

}  // namespace
