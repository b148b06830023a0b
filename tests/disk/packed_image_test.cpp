// Diskettes in other containers: TeleDisk files (written by the test from the format's
// description, checked back to the raw image with libdsk's own dsktrans), CopyQM files made by
// dsktrans, archives made by zip and tar, and the volume of a diskette given as an archive's
// files. Every expected byte is the raw image's that mkfs.fat and mtools made.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "disk/archive_volume.h"
#include "disk/diskette_archive.h"
#include "disk/fat/fat_volume.h"
#include "disk/image_kind.h"
#include "fat_images.h"
#include "teledisk_files.h"
#include "test_support.h"

namespace {

using fat_images::run;
using fat_images::shell_quoted;
namespace td = teledisk_files;

// A 720 KB diskette with a file that fills several tracks and a small text.
std::string make_raw(const TempDir& dir) {
  const std::string image = dir / "raw.img";
  // EXPECT and not ASSERT, since a fatal assertion can stand only in a function that returns void;
  // the path is returned even when a step failed.
  EXPECT_TRUE(fat_images::make_image(image, 720, ""));
  // A track holds 9 * 512 = 4608 bytes, so 70000 bytes reach over more than 15 tracks.
  EXPECT_TRUE(fat_images::put(image, "BIG.BIN", pattern(70000, 3), 981173106));
  // Gives five whole sectors of one repeated byte, besides the patterned ones of BIG.BIN.
  EXPECT_TRUE(fat_images::put(image, "README.TXT", std::string(3000, 'r'), 981173106));
  return image;
}

// Whether dsktrans, reading the file with the named driver, gives back the raw image.
bool dsktrans_gives(const TempDir& dir, const std::string& file, const char* type,
                    const std::string& raw) {
  // Every call writes the same file. It is compared only after dsktrans succeeded, so a failed run
  // is not judged by the output of an earlier one.
  const std::string back = dir / "back.raw";
  return run("dsktrans -itype " + std::string(type) + " -otype raw " + shell_quoted(file) + " " +
             shell_quoted(back)) &&
         read_file(back) == read_file(raw);
}

// Every byte of the image as the program reads it, or empty when a read fails.
std::string bytes_through(ImageSource& source) {
  std::string bytes(static_cast<std::size_t>(source.size()), '\0');
  // read_at returns 0 for success, not a count of bytes. The empty result of a failure can never
  // equal a raw image, which is not empty.
  if (source.read_at(0, bytes.data(), bytes.size()) != 0) return {};
  return bytes;
}

TEST(PackedImage, TeleDiskAndCopyQmFilesReadAsTheirRawImage) {
  TempDir dir;
  const std::string raw = make_raw(dir);
  const std::string raw_bytes = read_file(raw);
  struct Case {
    const char* name;
    // The name of the libdsk driver, handed to dsktrans as -itype.
    const char* type;
    ImageKind kind;
  };
  const Case cases[] = {
      {"plain.td0", "tele", ImageKind::TeleDiskImage},
      {"advanced.td0", "tele", ImageKind::TeleDiskImage},
      {"made.cqm", "copyqm", ImageKind::CopyQmImage},
  };
  // The empty braces take the default geometry, which has to fit a 720 KB diskette; the last
  // argument chooses the advanced, compressed kind.
  write_file(dir / "plain.td0", td::td0_from_raw(raw_bytes, {}, false));
  write_file(dir / "advanced.td0", td::td0_from_raw(raw_bytes, {}, true));
  ASSERT_TRUE(run("dsktrans -itype raw -otype copyqm " + shell_quoted(raw) + " " +
                  shell_quoted(dir / "made.cqm")));
  // The advanced kind is smaller: the test's LZHUF encoder did compress it.
  EXPECT_LT(read_file(dir / "advanced.td0").size(), read_file(dir / "plain.td0").size());
  RealFiles files;
  const ImageIdentity expected = identify_image(files, raw);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Checked before the program's own reader: once another reader gets the raw image back, a
    // mismatch below lies in the program and not in the way the test wrote the file.
    ASSERT_TRUE(dsktrans_gives(dir, dir / c.name, c.type, raw));
    std::unique_ptr<ImageSource> source;
    const ImageIdentity identity = open_image(files, dir / c.name, source);
    ASSERT_EQ(identity.kind, c.kind) << identity.message;
    EXPECT_EQ(identity.layout.total_sectors, expected.layout.total_sectors);
    // The data area lies behind the reserved sectors, the FATs and the root directory, so this one
    // number covers the sizes of all three.
    EXPECT_EQ(identity.layout.data_offset(), expected.layout.data_offset());
    ASSERT_TRUE(source);
    // Compared inside EXPECT_TRUE, so that a failure does not print two images of 720 KB.
    EXPECT_TRUE(bytes_through(*source) == raw_bytes);
  }
}

TEST(PackedImage, ATeleDiskFileWithoutAParameterBlockIsLaidOutByItsTracks) {
  // A single-sided 160 KB DOS 1.x diskette: 40 cylinders of 8 sectors, its boot sector's
  // parameter block blanked, so that only the tracks say how it is laid out.
  TempDir dir;
  const std::string raw = dir / "dos1.img";
  // One sector to a cluster, 64 root entries, media byte 0xFE, and one head with 8 sectors to a
  // track.
  ASSERT_TRUE(fat_images::make_image(raw, 160, "-s 1 -r 64 -M 0xFE -g 1/8"));
  ASSERT_TRUE(fat_images::put(raw, "HELLO.TXT", "hello", 981173106));
  // Zeroes bytes 11 to 61 of the boot sector. It has to follow the put above, because mtools finds
  // its way by this block; conv=notrunc keeps the rest of the image.
  ASSERT_TRUE(
      run("dd if=/dev/zero of=" + shell_quoted(raw) + " bs=1 seek=11 count=51 conv=notrunc"));
  // 40 cylinders * 1 head * 8 sectors * 512 bytes are 163840 bytes, exactly the 160 KB of the
  // image.
  td::Geometry geometry;
  geometry.cylinders = 40;
  geometry.heads = 1;
  geometry.sectors = 8;
  const std::string file = dir / "dos1.td0";
  write_file(file, td::td0_from_raw(read_file(raw), geometry, true));
  // dsktrans needs the format named; read so, it gives the raw image back.
  ASSERT_TRUE(run("dsktrans -itype tele -otype raw -format ibm160 " + shell_quoted(file) + " " +
                  shell_quoted(dir / "back.raw")));
  ASSERT_EQ(read_file(dir / "back.raw"), read_file(raw));
  RealFiles files;
  std::unique_ptr<ImageSource> source;
  const ImageIdentity identity = open_image(files, file, source);
  ASSERT_EQ(identity.kind, ImageKind::TeleDiskImage) << identity.message;
  EXPECT_FALSE(identity.layout.has_parameter_block);
  // The expected bytes include the blanked block: the layout is worked out beside the data, and
  // nothing may be filled in there.
  EXPECT_TRUE(bytes_through(*source) == read_file(raw));
}

TEST(PackedImage, ATeleDiskSectorWithoutDataIsUnreadableAndTheRestReads) {
  TempDir dir;
  const std::string raw_bytes = read_file(make_raw(dir));
  // Cylinder, head and sector, the sector counted from 1.
  const td::Missing missing{40, 1, 5};
  write_file(dir / "gap.td0", td::td0_from_raw(raw_bytes, {}, true, {missing}));
  RealFiles files;
  std::unique_ptr<ImageSource> source;
  // A gap does not make the file a damaged one: it still opens, and only the sector itself is
  // lost.
  ASSERT_EQ(open_image(files, dir / "gap.td0", source).kind, ImageKind::TeleDiskImage);
  // Cylinder 40, head 1 is track 40 * 2 + 1 = 81, and sector 5 is the fifth in it, so the gap is
  // sector 81 * 9 + 4 = 733, at byte 375296.
  const std::size_t gap = ((40 * 2 + 1) * 9 + 4) * 512;
  std::string sector(512, '\0');
  EXPECT_EQ(source->read_at(static_cast<std::int64_t>(gap), sector.data(), 512), -1);
  // The sectors on both sides of the gap must read with their own bytes, which shows that the
  // missing one moved nothing and that a failed read leaves the source usable.
  EXPECT_EQ(source->read_at(static_cast<std::int64_t>(gap + 512), sector.data(), 512), 0);
  EXPECT_EQ(sector, raw_bytes.substr(gap + 512, 512));
  EXPECT_EQ(source->read_at(static_cast<std::int64_t>(gap - 512), sector.data(), 512), 0);
  EXPECT_EQ(sector, raw_bytes.substr(gap - 512, 512));
}

TEST(PackedImage, OddTeleDiskFilesAreRefusedSayingWhy) {
  TempDir dir;
  const std::string raw_bytes = read_file(make_raw(dir));
  // Only the last cylinder, 79, gets sectors of 256 bytes; a raw image has one sector size, so no
  // layout fits both.
  td::Geometry mixed;
  mixed.odd_cylinder = 79;
  mixed.odd_sector_bytes = 256;
  struct Case {
    const char* name;
    std::string bytes;
    // The start of the message after the path. An entry that ends in a colon and a space leaves
    // the reason after it open.
    const char* said;
  };
  const Case cases[] = {
      {"mixed sector sizes", td::td0_from_raw(raw_bytes, mixed, false),
       ": a damaged TeleDisk image: its tracks have sectors of different sizes"},
      {"a header and nothing else", std::string("TD\0\x2A\x15\0\x03\0\0\x02", 10),
       ": a damaged TeleDisk image: "},
      {"a CopyQM header and nothing else", std::string("CQ\x14", 3) + std::string(10, '\0'),
       ": a damaged CopyQM image: "},
      // A file the fuzzer found: libdsk's CopyQM driver follows a null pointer on it.
      {"a CopyQM file that crashes libdsk",
       read_file(LIBGRAFT_SOURCE_DIR "/fuzz/corpus/fat_image/copyqm-driver-follows-null"),
       ": a damaged CopyQM image: libdsk fails on it (the file is damaged)"},
  };
  RealFiles files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share a name ending in .img, so the kind has to be told from the bytes and not
    // from the suffix.
    const std::string path = dir / "odd.img";
    write_file(path, c.bytes);
    // Has to return for the last case as well: a crash of libdsk inside this process would end the
    // whole test program.
    const ImageIdentity identity = identify_image(files, path);
    EXPECT_EQ(identity.kind, ImageKind::NotAnImage);
    // rfind from position 0 can match only at the start, so this asks whether the message begins
    // with the text.
    EXPECT_EQ(identity.message.rfind(path + c.said, 0), 0u) << identity.message;
  }
}

TEST(PackedImage, NamesComeInTheirNaturalOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool a_first;
  };
  // Runs of digits compare as numbers, so 2 comes before 10 and 02 before 3, and letters compare
  // without case. The folder decides before the file name: A/DISK1 precedes B/DISK0. Equal names
  // give false in either order, as a sort needs of its comparison.
  const Case cases[] = {
      {"DISK2.IMG", "DISK10.IMG", true},       {"DISK10.IMG", "DISK2.IMG", false},
      {"disk1.img", "DISK2.IMG", true},        {"DISK02.IMG", "DISK3.IMG", true},
      {"DISK9.IMG", "DISK9A.IMG", true},       {"A/DISK1.IMG", "B/DISK0.IMG", true},
      {"set 2/d1.img", "set 10/d1.img", true}, {"DISK1.IMG", "DISK1.IMG", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " against " + c.b);
    EXPECT_EQ(natural_less(c.a, c.b), c.a_first);
  }
}

TEST(PackedImage, AZipOfImagesIsAStackInTheNaturalOrderOfTheirNames) {
  TempDir dir;
  // Neither the order in the archive (10, 1, 2) nor the byte order of the names (1, 10, 2) is the
  // expected one, so only a natural sort passes.
  const char* names[] = {"DISK10.IMG", "DISK1.IMG", "DISK2.IMG"};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(fat_images::make_image(dir / names[i], 360, ""));
    // Each diskette carries its own name as a file, which shows a name paired with the wrong
    // image.
    ASSERT_TRUE(fat_images::put(dir / names[i], "WHICH.TXT", names[i], 981173106));
  }
  // A member that is no image: it must neither count as a diskette nor make the archive refused.
  write_file(dir / "README.TXT", "three diskettes\r\n");
  ASSERT_TRUE(run("cd " + shell_quoted(dir.path) +
                  " && zip -q set.zip README.TXT DISK10.IMG DISK1.IMG DISK2.IMG"));
  RealFiles files;
  DisketteArchive archive;
  std::string message;
  ASSERT_EQ(open_diskette_archive(files, dir / "set.zip", archive, message), ArchiveRefusal::None)
      << message;
  EXPECT_EQ(archive.holding, ArchiveHolding::Images);
  const char* in_order[] = {"DISK1.IMG", "DISK2.IMG", "DISK10.IMG"};
  ASSERT_EQ(archive.diskettes.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(in_order[i]);
    EXPECT_EQ(archive.diskettes[i].name, in_order[i]);
    // Each is the image of that name: its file says so.
    FatVolume volume(archive.diskettes[i].image);
    ASSERT_EQ(volume.reread(), 0);
    auto file = volume.open_for_reading({"WHICH.TXT"});
    ASSERT_TRUE(file);
    std::string text(64, '\0');
    // Cuts the buffer to the count read; 64 bytes are more than the longest name needs.
    text.resize(static_cast<std::size_t>(file->read(text.data(), text.size())));
    EXPECT_EQ(text, in_order[i]);
  }

  // A file layer that fails every read: the archive cannot be read, and says so.
  FailingFiles failing;
  failing.fail_every(FileCall::Read);
  EXPECT_EQ(open_diskette_archive(failing, dir / "set.zip", archive, message),
            ArchiveRefusal::Unreadable);
  EXPECT_EQ(message.rfind(dir / "set.zip" + ": cannot be read", 0), 0u) << message;
}

TEST(PackedImage, AnArchiveOfADiskettesFilesIsOneDisketteWithTheMembersTimes) {
  TempDir dir;
  // Two trees: in one the LIBGRAFT.DAT lies at the root, in the other inside a folder and in lower
  // case. Both must be known as the files of a diskette.
  write_file(dir / "root/LIBGRAFT.DAT", "manifest");
  write_file(dir / "root/Docs/Read Me.txt", "notes");
  write_file(dir / "inner/DISK1/libgraft.dat", "manifest in a folder");
  write_file(dir / "inner/DISK1/DLIB1.VSL", "library");
  // Done before packing, since zip and tar store the time a file has then. The second is even, so
  // it also survives zip's basic times, which go in steps of two seconds.
  ASSERT_TRUE(run("touch -d @981173106 " + shell_quoted(dir / "root/LIBGRAFT.DAT") + " " +
                  shell_quoted(dir / "inner/DISK1/DLIB1.VSL")));
  ASSERT_TRUE(run("cd " + shell_quoted(dir / "root") + " && zip -qr ../root.zip . && cd " +
                  shell_quoted(dir / "inner") + " && tar -czf ../inner.tar.gz DISK1"));
  RealFiles files;
  struct Case {
    const char* archive;
    // A diskette at the archive's root is named after the archive, one in a folder after the
    // folder.
    const char* name;
    // Paths start at the folder that holds LIBGRAFT.DAT, so DISK1 is not part of them, and they
    // stand in the order list gives.
    std::vector<VolumePath> files;
    VolumePath timed;
  };
  const Case cases[] = {
      {"root.zip", "root.zip", {{"Docs", "Read Me.txt"}, {"LIBGRAFT.DAT"}}, {"LIBGRAFT.DAT"}},
      {"inner.tar.gz", "DISK1", {{"DLIB1.VSL"}, {"libgraft.dat"}}, {"DLIB1.VSL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    DisketteArchive archive;
    std::string message;
    ASSERT_EQ(open_diskette_archive(files, dir / c.archive, archive, message), ArchiveRefusal::None)
        << message;
    EXPECT_EQ(archive.holding, ArchiveHolding::Files);
    ASSERT_EQ(archive.diskettes.size(), 1u);
    EXPECT_EQ(archive.diskettes[0].name, c.name);
    // The files are moved out of the archive, so diskettes[0].files must not be used after this
    // line.
    ArchiveVolume volume(std::move(archive.diskettes[0].files));
    std::vector<std::string> names;
    ASSERT_EQ(volume.list({}, names), 0);
    std::vector<std::string> expected;
    // The root list shows only first components, so Docs stands for the file in it. Two expected
    // files in one folder would put its name here twice.
    for (const VolumePath& path : c.files) expected.push_back(path.front());
    EXPECT_EQ(names, expected);
    FileStatus status;
    ASSERT_EQ(volume.status(c.timed, status), 0);
    EXPECT_EQ(status.modified.seconds, 981173106);
  }
}

TEST(PackedImage, AnArchiveVolumeFindsNamesAsADiskDoes) {
  // Gives each member the same time, which the opened file must report below.
  auto file = [](VolumePath path, std::string bytes) {
    return ArchiveFile{
        std::move(path), std::vector<unsigned char>(bytes.begin(), bytes.end()), {1000, 5}};
  };
  // An archive can hold two names that differ only in case. Their contents, "one" and "ONE", tell
  // which of them was opened.
  ArchiveVolume volume({file({"LIBGRAFT.DAT"}, "m"), file({"dlib1.vsl"}, "one"),
                        file({"DLIB1.VSL"}, "ONE"), file({"Sub", "Deep.txt"}, "deep")});
  struct Case {
    VolumePath path;
    int result;
    VolumePath stored;
  };
  // Upper-case letters come before lower-case ones in byte order, so Dlib1.Vsl, which matches
  // neither name exactly, finds DLIB1.VSL although dlib1.vsl was given first.
  const Case cases[] = {
      {{"libgraft.dat"}, 0, {"LIBGRAFT.DAT"}},  // no exact match: the case-insensitive one
      {{"dlib1.vsl"}, 0, {"dlib1.vsl"}},        // an exact match first
      {{"Dlib1.Vsl"}, 0, {"DLIB1.VSL"}},        // else the first in byte order
      {{"SUB", "DEEP.TXT"}, 0, {"Sub", "Deep.txt"}},
      {{"SUB"}, 0, {"Sub"}},
      {{"LIBGRAFT.DAT", "X"}, -1, {}},  // a file is no directory
      {{"NONE.TXT"}, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.back());
    VolumePath stored;
    ASSERT_EQ(volume.look_up(c.path, stored), c.result);
    // The stored path is compared only where the lookup succeeds; after a failure its content is
    // left open.
    if (c.result == 0) {
      EXPECT_EQ(stored, c.stored);
    }
  }
  // Opening must choose between the two names by the same rule as look_up.
  auto opened = volume.open_for_reading({"Dlib1.vsl"});
  ASSERT_TRUE(opened);
  char bytes[8] = {};
  EXPECT_EQ(opened->read(bytes, sizeof bytes), 3);
  EXPECT_EQ(std::string(bytes, 3), "ONE");
  EXPECT_EQ(opened->modified(), (FileTime{1000, 5}));
  // Sub exists only as a folder in a member's path, and a directory cannot be opened as a file.
  EXPECT_EQ(volume.open_for_reading({"Sub"}), nullptr);
  std::vector<std::string> names;
  // Folder names are found without regard to case too, and the names come back without the folder.
  EXPECT_EQ(volume.list({"sub"}, names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"Deep.txt"});
  // A file cannot be listed: the call must fail, not succeed with an empty list.
  EXPECT_EQ(volume.list({"LIBGRAFT.DAT"}, names), -1);
}

}  // namespace
