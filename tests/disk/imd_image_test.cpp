// ImageDisk files: a raw 720 KB diskette made with mkfs.fat and mtools, wrapped by the test in
// an ImageDisk container (interleaved sector maps, cylinder and head maps, compressed sectors),
// read back as the raw image reads; and damaged containers refused.

#include "disk/imd_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk/fat/fat_volume.h"
#include "disk/image_kind.h"
#include "fat_images.h"
#include "imd_files.h"
#include "test_support.h"

namespace {

// Wraps a raw diskette with imd_from_raw and checks that decode_imd, identify_image and FatVolume
// see in the container what the raw image holds. The fixture makes a new raw image before each of
// its tests, which wraps it in memory for decode_imd or writes it to imd_image for the functions
// that take a path. Sectors passed as Missing are left without data, to see which reads fail. The
// damaged containers need no diskette: short records are joined to a header by hand, and
// decode_imd and identify_image must give the same reason for refusing them.
const std::string Library = fat_images::sample_bytes(30000, 11);
using imd_files::Cylinders;
using imd_files::Heads;
using imd_files::imd_from_raw;
using imd_files::Missing;
using imd_files::SectorBytes;
using imd_files::Sectors;

// A 720 KB diskette with a library file and a subdirectory.
struct ImdFixture : ::testing::Test {
  // Must stay the first member: the two paths below are initialized from it, in the order of
  // declaration.
  TempDir dir;
  std::string raw_image = dir / "disk.img";
  std::string imd_image = dir / "disk.imd";
  RealFiles files;
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test's body from running, so no test works on a half-made
    // diskette.
    ASSERT_TRUE(fat_images::make_image(raw_image, 720, ""));
    // Put before everything else, so that its data begins at cluster 2; the test of the missing
    // sector relies on this.
    ASSERT_TRUE(fat_images::put(raw_image, "DLIB1.VSL", Library, 981173106));
    ASSERT_TRUE(fat_images::make_directory(raw_image, "SUB"));
    ASSERT_TRUE(fat_images::put(raw_image, "SUB/NOTE.TXT", "note", 981173106));
  }
};

TEST_F(ImdFixture, DecodesToTheRawImageSectorForSector) {
  const std::string raw = read_file(raw_image);
  const std::string imd = imd_from_raw(raw);
  ASSERT_LT(imd.size(), raw.size());  // most sectors are blank and stored compressed
  ImdSectors sectors;
  std::string problem;
  ASSERT_TRUE(decode_imd(std::vector<unsigned char>(imd.begin(), imd.end()), sectors, problem))
      << problem;
  EXPECT_EQ(sectors.sector_bytes, SectorBytes);
  EXPECT_EQ(sectors.cylinders, Cylinders);
  EXPECT_EQ(sectors.heads, Heads);
  EXPECT_EQ(sectors.sectors_per_track, Sectors);
  EXPECT_EQ(std::string(sectors.bytes.begin(), sectors.bytes.end()), raw);
  // One flag for each sector in image order, all true because no sector was passed as Missing.
  EXPECT_EQ(sectors.readable, std::vector<bool>(raw.size() / SectorBytes, true));
}

TEST_F(ImdFixture, ReadsAsAVolumeLikeTheRawImage) {
  write_file(imd_image, imd_from_raw(read_file(raw_image)));
  ImageIdentity identity = identify_image(files, imd_image);
  ASSERT_EQ(identity.kind, ImageKind::ImdImage) << identity.message;
  FatVolume volume(files, imd_image);
  ASSERT_EQ(volume.reread(), 0);
  std::vector<std::string> names;
  ASSERT_EQ(volume.list({}, names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"DLIB1.VSL", "SUB"}));
  auto file = volume.open_for_reading({"dlib1.vsl"});
  ASSERT_TRUE(file);
  // The spare byte lets a read past the file's end show up in the count.
  std::string bytes(Library.size() + 1, '\0');
  EXPECT_EQ(file->read(bytes.data(), bytes.size()), static_cast<long>(Library.size()));
  EXPECT_EQ(bytes.substr(0, Library.size()), Library);
}

TEST_F(ImdFixture, SectorWithoutDataFailsTheReadThatNeedsIt) {
  const fat_images::BootFields fields = fat_images::boot_fields(raw_image);
  // The library is the first file: its data begins at cluster 2.
  const std::size_t sector = static_cast<std::size_t>(fields.cluster(2)) / SectorBytes;
  // Sectors run through a track, then the heads, then the cylinders, and their numbers in a track
  // start at 1. With 2 heads of 9 sectors, sector 14 is cylinder 0, head 1, sector 6.
  const Missing missing{static_cast<unsigned>(sector / (Heads * Sectors)),
                        static_cast<unsigned>(sector / Sectors % Heads),
                        static_cast<unsigned>(sector % Sectors + 1)};
  // The disk's last sector is missing too: nothing needs it, and the disk still reads.
  write_file(imd_image,
             imd_from_raw(read_file(raw_image), {missing, {Cylinders - 1, Heads - 1, Sectors}}));
  FatVolume volume(files, imd_image);
  // Must succeed although two sectors have no data: a gap matters only to a read that touches it.
  ASSERT_EQ(volume.reread(), 0);
  auto file = volume.open_for_reading({"DLIB1.VSL"});
  ASSERT_TRUE(file);
  char bytes[100];
  // The read starts in the missing sector and must fail as a whole, not return zeros or a short
  // count.
  EXPECT_EQ(file->read(bytes, sizeof bytes), -1);
  auto note = volume.open_for_reading({"SUB", "NOTE.TXT"});
  ASSERT_TRUE(note);
  // The same buffer and the same volume: the failed read before must not spoil reads of other
  // files. 4 is the length of "note".
  EXPECT_EQ(note->read(bytes, sizeof bytes), 4);
}

TEST(ImdImage, DamagedContainersAreRefusedWithWhatIsWrong) {
  const std::string header = "IMD 1.18: test\x1A";
  // One good track of two 128-byte sectors, one stored whole and one compressed.
  const std::string track =
      std::string("\x05\x00\x00\x02\x00\x01\x02\x01", 8) + std::string(128, 'x') + "\x02y";
  struct Case {
    const char* name;
    // A string and not a char pointer, because the records contain zero bytes; for the same reason
    // the literals below that hold them are given their lengths.
    std::string file;
    const char* problem;
  };
  // The cuts count through the track record: bytes 0 to 3 are mode, cylinder, head and number of
  // sectors, byte 4 the size code (128 shifted left by it), bytes 5 and 6 the sector map, byte 7
  // the first sector's type. So substr(0, 40) leaves 32 of the 128 data bytes, and size code 7
  // means 16384 bytes. In the last case two sectors of 8192 bytes at cylinder 255, head 1 stand
  // for an image of 256 * 2 * 2 * 8192 bytes, 8 MB.
  const Case cases[] = {
      {"header without its end", "IMD 1.18: no end of comment",
       "the header's comment is not ended"},
      {"no tracks", header, "it holds no sectors"},
      {"track record cut short", header + std::string("\x05\x00\x00", 3),
       "a track record is cut short"},
      {"sector map cut short", header + std::string("\x05\x00\x00\x09\x02\x01", 6),
       "a sector map is cut short"},
      {"sector data cut short", header + track.substr(0, 40), "a sector's data is cut short"},
      {"unknown mode", header + "\x06" + track.substr(1), "a track record holds impossible values"},
      {"stray bits in the head byte", header + std::string("\x05\x00\x02", 3) + track.substr(3),
       "a track record holds impossible values"},
      {"unknown sector record", header + track.substr(0, 7) + "\x09",
       "a sector record has an unknown type"},
      {"sector record cut short before its type", header + track.substr(0, 7),
       "a sector record is cut short"},
      {"compressed sector without its byte",
       header + std::string("\x05\x00\x00\x01\x00\x01\x02", 7), "a sector record is cut short"},
      {"the same track twice", header + track + track, "a track is given twice"},
      {"sector size beyond 8192", header + track.substr(0, 4) + "\x07" + track.substr(5),
       "a track has a sector size other than 128 to 8192 bytes"},
      {"tracks of two sector sizes",
       header + track + std::string("\x05\x01\x00\x01\x01\x01\x02\x00", 8),
       "its tracks have sectors of different sizes"},
      {"the same sector twice", header + std::string("\x05\x00\x00\x02\x00\x01\x01\x02x\x02y", 11),
       "a track holds the same sector number twice"},
      {"too large for a diskette",
       header + std::string("\x05\xFF\x01\x02\x06\x00\xFF\x02z\x02z", 11),
       "its tracks make an image larger than any diskette"},
  };
  TempDir dir;
  RealFiles files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New in each pass, so that a reason left from the case before cannot satisfy the comparison.
    ImdSectors sectors;
    std::string problem;
    EXPECT_FALSE(
        decode_imd(std::vector<unsigned char>(c.file.begin(), c.file.end()), sectors, problem));
    EXPECT_EQ(problem, c.problem);
    const std::string path = dir / "damaged.imd";
    write_file(path, c.file);
    ImageIdentity identity = identify_image(files, path);
    EXPECT_EQ(identity.kind, ImageKind::NotAnImage);
    // decode_imd gives the bare reason; identify_image puts the path and the kind of file before
    // it.
    EXPECT_EQ(identity.message, path + ": a damaged ImageDisk file: " + c.problem);
  }
  // A sound container whose sectors hold no FAT volume.
  const std::string path = dir / "blank.imd";
  // The track decodes to two sectors of 128 bytes, so the message must be the general one and not
  // speak of damage.
  write_file(path, header + track);
  EXPECT_EQ(identify_image(files, path).message, path + ": not a FAT disk image");
}

}  // namespace
