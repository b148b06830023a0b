// Damaged diskette images: each one ends, within a bound of reads, either refused as no FAT
// disk image or with the read that meets the damage failing; the undamaged files stay readable.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "disk/fat/fat_volume.h"
#include "disk/image_kind.h"
#include "fat_images.h"
#include "little_endian.h"
#include "test_support.h"

namespace {

using fat_images::BootFields;
using fat_images::first_cluster;
using fat_images::patch;
using fat_images::root_entry;
using fat_images::set_fat12;

constexpr std::int64_t Seconds = 981173106;
// With clusters of 512 bytes this takes 79 of them, so damage to the second link, or a cut after
// ten clusters, falls well inside the file.
const std::string Library = fat_images::sample_bytes(40000, 5);

// How a damaged image must end.
enum class Ending { Refused, LibraryReadFails, SubdirectoryFails };

// One way to spoil a good image. The fields handed to apply are those read while the boot sector
// was still whole.
struct Damage {
  const char* name;
  std::function<void(const std::string& image, const BootFields& fields)> apply;
  Ending ending;
};

// Gives the library's bytes, or a marker in angle brackets that tells a failed open, a failed read
// and a file without end apart.
std::string read_library(Volume& volume) {
  auto file = volume.open_for_reading({"DLIB1.VSL"});
  if (!file) return "<not opened>";
  std::string bytes;
  char buffer[4096];
  for (int turn = 0; turn < 40; ++turn) {  // 40000 bytes need 10 reads and one that ends
    const long count = file->read(buffer, sizeof buffer);
    // Bytes read before the failure are dropped, so the caller can compare with the marker alone.
    if (count < 0) return "<read failed>";
    if (count == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  // Forty reads that all gave data mean that the reader is going round a loop; the bound turns a
  // hang into a failed comparison.
  return "<no end>";
}

TEST(DamagedImage, EveryDamageEndsInARefusalOrAFailingRead) {
  // Names as a directory entry holds them: eight characters and three more, padded with spaces and
  // without the dot.
  const std::string library = "DLIB1   VSL";
  const std::string subdirectory = "SUB        ";
  // Makes a damage that overwrites the link of the file's second cluster, taken to be the one
  // after the first because the file is written in one go to a fresh disk. The inner lambda copies
  // the name and value, as it runs long after this call has returned.
  auto library_link = [&](std::uint32_t value) {
    return [=](const std::string& image, const BootFields& fields) {
      set_fat12(image, fields, first_cluster(image, fields, library) + 1, value);
    };
  };
  // Overwrites bytes at an offset from the start of the image, which is where a diskette's boot
  // sector lies.
  auto boot_field = [](std::int64_t at, std::string bytes) {
    return [=](const std::string& image, const BootFields&) { patch(image, at, bytes); };
  };
  // In a FAT12 link 0 marks a free cluster, 0xFF7 a bad one and 0xFFF the end of a chain. 0xF00 is
  // cluster 3840, more than a disk of 2880 sectors can have.
  const Damage damages[] = {
      {"chain loops back to the file's first cluster",
       [&](const std::string& image, const BootFields& fields) {
         const std::uint32_t first = first_cluster(image, fields, library);
         // The second cluster leads back to the first. Each link is valid in itself, so only the
         // length of the chain or a repeated cluster can give the loop away.
         set_fat12(image, fields, first + 1, first);
       },
       Ending::LibraryReadFails},
      {"chain leaves the disk", library_link(0xF00), Ending::LibraryReadFails},
      {"chain runs into a free cluster", library_link(0), Ending::LibraryReadFails},
      {"chain runs into a bad cluster", library_link(0xFF7), Ending::LibraryReadFails},
      {"chain ends before the file does", library_link(0xFFF), Ending::LibraryReadFails},
      {"file longer than its chain",
       [&](const std::string& image, const BootFields& fields) {
         // Bytes 28 to 31 of an entry hold the file's size. The chain's 79 clusters hold 40448
         // bytes, far fewer than the 400000 claimed here.
         patch(image, root_entry(image, fields, library) + 28, little_endian(400000, 4));
       },
       Ending::LibraryReadFails},
      {"file starts beyond the disk",
       [&](const std::string& image, const BootFields& fields) {
         // Bytes 26 and 27 of an entry hold its first cluster; here the chain is broken before its
         // first byte.
         patch(image, root_entry(image, fields, library) + 26, little_endian(0xF00, 2));
       },
       Ending::LibraryReadFails},
      {"image cut short inside the file",
       [&](const std::string& image, const BootFields& fields) {
         const std::uint32_t first = first_cluster(image, fields, library);
         // The cut falls where the file's eleventh cluster begins, which leaves 10 * 512 = 5120 of
         // its bytes. The FAT and the directory still describe the whole file.
         ASSERT_EQ(::truncate(image.c_str(), fields.cluster(first + 10)), 0);
       },
       Ending::LibraryReadFails},
      {"directory chain loops",
       [&](const std::string& image, const BootFields& fields) {
         const std::uint32_t first = first_cluster(image, fields, subdirectory);
         // The reader must follow this link, since the directory's only cluster is full and has no
         // end mark to stop at.
         set_fat12(image, fields, first, first);
       },
       Ending::SubdirectoryFails},
      {"directory starts beyond the disk",
       [&](const std::string& image, const BootFields& fields) {
         patch(image, root_entry(image, fields, subdirectory) + 26, little_endian(0xF00, 2));
       },
       Ending::SubdirectoryFails},
      {"image cut short before the root directory",
       [](const std::string& image, const BootFields&) {
         // The image now ends in its tenth sector. The boot sector is whole, so its fields alone
         // give no cause for the refusal.
         ASSERT_EQ(::truncate(image.c_str(), 5000), 0);
       },
       Ending::Refused},
      {"image of 600 bytes",
       [](const std::string& image, const BootFields&) {
         // One whole sector of 512 bytes and 88 bytes more: the boot sector can be read, but
         // nothing it describes is there.
         ASSERT_EQ(::truncate(image.c_str(), 600), 0);
       },
       Ending::Refused},
      {"empty image",
       [](const std::string& image, const BootFields&) {
         ASSERT_EQ(::truncate(image.c_str(), 0), 0);
       },
       Ending::Refused},
      {"zero sector size", boot_field(11, little_endian(0, 2)), Ending::Refused},
      {"sector size not a power of two", boot_field(11, little_endian(300, 2)), Ending::Refused},
      {"sectors per cluster not a power of two", boot_field(13, "\x03"), Ending::Refused},
      {"zero sectors per cluster", boot_field(13, std::string(1, '\0')), Ending::Refused},
      {"no reserved sector", boot_field(14, little_endian(0, 2)), Ending::Refused},
      {"no FAT", boot_field(16, std::string(1, '\0')), Ending::Refused},
      {"no root directory entries", boot_field(17, little_endian(0, 2)), Ending::Refused},
      {"no sectors", boot_field(19, little_endian(0, 2)), Ending::Refused},
      {"fewer sectors than the FATs take", boot_field(19, little_endian(20, 2)), Ending::Refused},
      {"FATs beyond the image", boot_field(22, little_endian(0xF000, 2)), Ending::Refused},
      {"impossible media byte", boot_field(21, std::string(1, '\0')), Ending::Refused},
  };

  // Each damage gets an image of its own, so none meets the traces of another.
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(fat_images::make_image(image, 1440, ""));
    ASSERT_TRUE(fat_images::put(image, "README.TXT", "intact", Seconds));
    ASSERT_TRUE(fat_images::make_directory(image, "SUB"));
    // . and .. and fourteen files fill the subdirectory's one cluster: no end mark follows.
    for (int n = 1; n <= 14; ++n) {
      // Adding 100 and dropping the first digit pads the number to two digits: 1 becomes 101 and
      // then F01.DAT, 14 becomes F14.DAT.
      const std::string name = "SUB/F" + std::to_string(100 + n).substr(1) + ".DAT";
      ASSERT_TRUE(fat_images::put(image, name, "f", Seconds));
    }
    // The library comes last, so that cutting the image inside it leaves the rest whole.
    ASSERT_TRUE(fat_images::put(image, "DLIB1.VSL", Library, Seconds));
    // Read before the damage, which may wipe these very fields; the helpers need them to find the
    // FAT and the root directory.
    const BootFields fields = fat_images::boot_fields(image);
    // Sixteen entries of 32 bytes fill a cluster exactly only if it has 512 bytes; with larger
    // ones an end mark would follow and hide the directory damage.
    ASSERT_EQ(fields.cluster_sectors * fields.sector_bytes, 512u);
    damage.apply(image, fields);

    RealFiles files;
    ImageIdentity identity = identify_image(files, image);
    FatVolume volume(files, image);
    if (damage.ending == Ending::Refused) {
      EXPECT_EQ(identity.kind, ImageKind::NotAnImage);
      EXPECT_EQ(identity.message, image + ": not a FAT disk image");
      // The volume must refuse the image by itself, as nothing passes it the verdict of
      // identify_image.
      EXPECT_EQ(volume.reread(), -1);
      continue;
    }
    // Damage to a chain or an entry does not stop the image from being recognised; it may show
    // only when the damaged part is read.
    ASSERT_EQ(identity.kind, ImageKind::FatImage) << identity.message;
    ASSERT_EQ(volume.reread(), 0);
    auto intact = volume.open_for_reading({"README.TXT"});
    ASSERT_TRUE(intact);
    char bytes[16];
    EXPECT_EQ(intact->read(bytes, sizeof bytes), 6);
    std::vector<std::string> names;
    VolumePath stored;
    if (damage.ending == Ending::LibraryReadFails) {
      EXPECT_EQ(read_library(volume), "<read failed>");
      // The damage must stay where it is: with a broken library the subdirectory still lists, and
      // in the other branch the library still reads whole.
      EXPECT_EQ(volume.list({"SUB"}, names), 0);
    } else {
      EXPECT_EQ(read_library(volume), Library);
      EXPECT_EQ(volume.list({"SUB"}, names), -1);
      // In the looping case F01.DAT lies in the one cluster that can be read, and still it may not
      // be found: a directory whose chain is broken fails as a whole.
      EXPECT_EQ(volume.look_up({"SUB", "F01.DAT"}, stored), -1);
    }
  }
}

}  // namespace
