// What a drive's path is: a directory, a FAT image, an ImageDisk file, a compressed image or an
// archive of diskettes, a container that must be turned into a raw image first (said by name),
// or nothing the program can read.

#include "disk/image_kind.h"

#include <gtest/gtest.h>

#include <string>

#include "fat_images.h"
#include "little_endian.h"
#include "test_support.h"

namespace {

using fat_images::run;
using fat_images::shell_quoted;

// Compressed diskette images, made with the compressors themselves: each is the diskette it
// holds, laid out as the raw image is; an archive of it is an archive of diskettes.
TEST(ImageKind, CompressedImagesAreTheDisketteTheyHold) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  ASSERT_TRUE(fat_images::make_image(image, 360, ""));
  struct Case {
    const char* command;
    const char* suffix;
  };
  const Case cases[] = {
      {"gzip -k", ".gz"},
      {"xz -k", ".xz"},
      {"bzip2 -k", ".bz2"},
      {"zstd -q", ".zst"},
  };
  RealFiles files;
  const ImageIdentity raw = identify_image(files, image);
  ASSERT_EQ(raw.kind, ImageKind::FatImage);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(run(std::string(c.command) + " " + shell_quoted(image)));
    const std::string packed = image + c.suffix;
    ImageIdentity identity = identify_image(files, packed);
    EXPECT_EQ(identity.kind, ImageKind::CompressedImage) << identity.message;
    EXPECT_EQ(identity.layout.total_sectors, raw.layout.total_sectors);
    EXPECT_EQ(identity.layout.root_entries, raw.layout.root_entries);
  }
  ASSERT_TRUE(run("cd " + shell_quoted(dir.path) + " && zip -q disk.zip disk.img"));
  EXPECT_EQ(identify_image(files, dir / "disk.zip").kind, ImageKind::DisketteArchive);
}

// What a compressed file or an archive holds when it is no diskette: refused with what it is.
TEST(ImageKind, PackedFilesWithoutADisketteAreRefusedSayingSo) {
  TempDir dir;
  write_file(dir / "notes.txt", std::string(5000, 'n'));
  ASSERT_TRUE(run("cd " + shell_quoted(dir.path) +
                  " && gzip -k notes.txt && zip -q notes.zip notes.txt && tar -cJf notes.tar.xz "
                  "notes.txt"));
  struct Case {
    const char* name;
    const char* said;
  };
  const Case cases[] = {
      {"notes.txt.gz", ": a compressed file that holds no FAT diskette image"},
      {"notes.zip",
       ": an archive that holds no FAT diskette image and no diskette's files (LIBGRAFT.DAT at "
       "its root or in one folder)"},
      {"notes.tar.xz",
       ": an archive that holds no FAT diskette image and no diskette's files (LIBGRAFT.DAT at "
       "its root or in one folder)"},
  };
  RealFiles files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageIdentity identity = identify_image(files, dir / c.name);
    EXPECT_EQ(identity.kind, ImageKind::NotAnImage);
    EXPECT_EQ(identity.message, dir / c.name + c.said);
  }
  // Cut short, an archive is damaged, and libarchive's words say how.
  const std::string zip = read_file(dir / "notes.zip");
  write_file(dir / "cut.zip", zip.substr(0, 40));
  ImageIdentity cut = identify_image(files, dir / "cut.zip");
  EXPECT_EQ(cut.kind, ImageKind::NotAnImage);
  EXPECT_EQ(cut.message.rfind(dir / "cut.zip" + ": a damaged archive (", 0), 0u) << cut.message;
}

TEST(ImageKind, OtherImageFormatsAreRefusedByTheirHeaders) {
  std::string disk_copy(84 + 1024, '\0');  // DiskCopy 4.2 of 1024 data bytes and no tags
  disk_copy[0] = 4;
  disk_copy.replace(1, 4, "Test");
  disk_copy[64 + 2] = 0x04;
  disk_copy[82] = 0x01;
  std::string d88(0x2B0 + 4096, '\0');
  d88.replace(28, 4, little_endian(static_cast<std::uint32_t>(d88.size()), 4));
  d88[27] = 0x20;
  std::string adf(901120, '\0');
  adf.replace(0, 4, std::string("DOS\0", 4));
  struct Case {
    const char* name;
    std::string bytes;
    const char* what;
  };
  const Case cases[] = {
      {"DiskCopy 4.2", disk_copy, "a DiskCopy 4.2 image"},
      {"HFE", "HXCPICFE" + std::string(600, '\0'), "an HFE floppy image"},
      {"86F", "86BF" + std::string(600, '\0'), "an 86Box floppy image (86F)"},
      {"CPC", "EXTENDED CPC DSK File\r\nDisk-Info\r\n" + std::string(600, '\0'),
       "a CPC disk image"},
      {"D88", d88, "a D88 disk image"},
      {"ADF", adf, "an Amiga disk image (ADF)"},
      // A dynamic VHD and qcow2 are read through qemu-nbd; a differencing VHD (disk type 4)
      // and QEMU's old QCOW version 1 are not.
      {"differencing VHD",
       "conectix" + std::string(52, '\0') + std::string("\0\0\0\4", 4) + std::string(1024, '\0'),
       "a differencing VHD"},
      {"QCOW version 1", std::string("QFI\xFB\0\0\0\1", 8) + std::string(1024, '\0'),
       "a QCOW version 1 image"},
  };
  TempDir dir;
  RealFiles files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "image";
    write_file(path, c.bytes);
    ImageIdentity identity = identify_image(files, path);
    EXPECT_EQ(identity.kind, ImageKind::RefusedContainer);
    EXPECT_EQ(identity.message, path + ": " + c.what +
                                    ", not a raw disk image: convert it to a raw image (.img) "
                                    "first");
  }
}

TEST(ImageKind, DirectoriesImagesAndTheRest) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  ASSERT_TRUE(fat_images::make_image(image, 1440, ""));
  write_file(dir / "notes.txt", std::string(4096, 'n'));
  RealFiles files;

  EXPECT_EQ(identify_image(files, dir.path).kind, ImageKind::Directory);
  ImageIdentity fat = identify_image(files, image);
  EXPECT_EQ(fat.kind, ImageKind::FatImage);
  EXPECT_EQ(fat.layout.total_sectors, 2880u);
  EXPECT_EQ(fat.layout.root_entries, 224u);
  EXPECT_TRUE(fat.message.empty());

  ImageIdentity text = identify_image(files, dir / "notes.txt");
  EXPECT_EQ(text.kind, ImageKind::NotAnImage);
  EXPECT_EQ(text.message, dir / "notes.txt" + ": not a FAT disk image");

  ImageIdentity missing = identify_image(files, dir / "nowhere.img");
  EXPECT_EQ(missing.kind, ImageKind::Unreadable);
  EXPECT_EQ(missing.message, dir / "nowhere.img" + ": no such file or directory");

  FailingFiles failing;
  failing.fail_every(FileCall::Read);
  ImageIdentity unread = identify_image(failing, image);
  EXPECT_EQ(unread.kind, ImageKind::Unreadable);
  EXPECT_EQ(unread.message, image + ": cannot be read");
}

}  // namespace
