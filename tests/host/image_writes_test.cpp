// DOS streams written on a hard-disk image of C:: nothing is seen until the stream is closed,
// then mtools and the drive's own reading side both see the new file; a discarded stream and a
// failed one leave the image as it was. The image is made and read back with mtools.

#include "host/image_writes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixed_disks.h"
#include "host/dos_streams.h"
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
    ASSERT_TRUE(drives->open_fixed_disks(refused)) << refused;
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

}  // namespace
