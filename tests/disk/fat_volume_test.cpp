// Diskette images as volumes: every standard PC format, made with mkfs.fat and filled with
// mtools, read back name for name, byte for byte, and with the FAT dates as local time.

#include "disk/fat/fat_volume.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "disk/image_kind.h"
#include "diskette_images.h"
#include "fat_images.h"
#include "little_endian.h"
#include "test_support.h"

namespace {

// 2001-02-03 04:05:06 and 2003-07-04 12:34:56 in UTC, the FAT fields mcopy writes for them.
constexpr std::int64_t WinterSeconds = 981173106;
constexpr std::int64_t SummerSeconds = 1057322096;

/// Reads a whole file in chunks; the bytes, or "<read failed>" when a read fails. Gives up after
/// more reads than the file's size can need.
std::string read_all(VolumeFile& file, std::size_t chunk = 4096) {
  std::string bytes;
  std::vector<char> buffer(chunk);
  const std::int64_t bound = file.size() / static_cast<std::int64_t>(chunk) + 2;
  for (std::int64_t turn = 0; turn < bound; ++turn) {
    const long count = file.read(buffer.data(), buffer.size());
    if (count < 0) return "<read failed>";
    if (count == 0) return bytes;
    bytes.append(buffer.data(), static_cast<std::size_t>(count));
  }
  return "<no end>";
}

/// The bytes of a file on the volume, or "<not opened>".
std::string file_bytes(Volume& volume, const VolumePath& path) {
  auto file = volume.open_for_reading(path);
  return file ? read_all(*file) : "<not opened>";
}

// Every standard PC diskette format, the DOS 1.x ones with their parameter blocks wiped.
using diskette_images::Format;

std::vector<Format> every_format() {
  std::vector<Format> formats(std::begin(diskette_images::Formats),
                              std::end(diskette_images::Formats));
  formats.insert(formats.end(), std::begin(diskette_images::OtherDos1Formats),
                 std::end(diskette_images::OtherDos1Formats));
  return formats;
}

const std::string Library = fat_images::sample_bytes(40000, 7);
const std::string Inner = fat_images::sample_bytes(3000, 9);

// A diskette with a label, a library file of many clusters, names that mtools stores with long
// names, a deleted file and a subdirectory.
void fill_diskette(const std::string& image) {
  using namespace fat_images;
  ASSERT_TRUE(put(image, "README.TXT", "read me\r\n", WinterSeconds));
  ASSERT_TRUE(put(image, "GONE.TXT", "deleted", WinterSeconds));
  ASSERT_TRUE(put(image, "DLIB1.VSL", Library, SummerSeconds));
  ASSERT_TRUE(put(image, "MiXeD.TxT", "mixed", WinterSeconds));
  ASSERT_TRUE(put(image, "Long File Name.txt", "long", SummerSeconds));
  ASSERT_TRUE(remove(image, "GONE.TXT"));
  ASSERT_TRUE(make_directory(image, "SUB"));
  ASSERT_TRUE(put(image, "SUB/INNER.DAT", Inner, WinterSeconds));
}

TEST(FatVolume, ReadsEveryDisketteFormatWithItsNamesBytesAndLocalDates) {
  const std::vector<Format> formats = every_format();
  std::printf("diskette formats read: %zu\n", formats.size());
  for (const Format& format : formats) {
    SCOPED_TRACE(format.name);
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(
        fat_images::make_image(image, format.kilobytes, std::string("-n DISK1 ") + format.options));
    fill_diskette(image);
    // A DOS 1.x diskette has no parameter block: the boot sector's bytes 11 to 61 are blank.
    if (!format.parameter_block) fat_images::patch(image, 11, std::string(51, '\0'));

    RealFiles files;
    ImageIdentity identity = identify_image(files, image);
    ASSERT_EQ(identity.kind, ImageKind::FatImage) << identity.message;
    EXPECT_EQ(identity.layout.type, FatType::Fat12);
    EXPECT_EQ(identity.layout.has_parameter_block, format.parameter_block);

    struct Zone {
      const char* zone;
      std::int64_t winter_offset, summer_offset;  // seconds east of the zone's local time
    };
    for (const Zone& zone : {Zone{"UTC", 0, 0}, Zone{"America/New_York", 5 * 3600, 4 * 3600}}) {
      SCOPED_TRACE(zone.zone);
      const ZoneForRuns in(zone.zone);
      FatVolume volume(files, image);
      ASSERT_EQ(volume.reread(), 0);
      std::vector<std::string> names;
      ASSERT_EQ(volume.list({}, names), 0);
      EXPECT_EQ(names, (std::vector<std::string>{"DLIB1.VSL", "LONGFI~1.TXT", "MIXED.TXT",
                                                 "README.TXT", "SUB"}));
      ASSERT_EQ(volume.list({"SUB"}, names), 0);
      EXPECT_EQ(names, (std::vector<std::string>{"INNER.DAT"}));

      EXPECT_EQ(file_bytes(volume, {"README.TXT"}), "read me\r\n");
      EXPECT_EQ(file_bytes(volume, {"DLIB1.VSL"}), Library);
      EXPECT_EQ(file_bytes(volume, {"MIXED.TXT"}), "mixed");
      EXPECT_EQ(file_bytes(volume, {"LONGFI~1.TXT"}), "long");
      EXPECT_EQ(file_bytes(volume, {"SUB", "INNER.DAT"}), Inner);

      auto library = volume.open_for_reading({"DLIB1.VSL"});
      ASSERT_TRUE(library);
      EXPECT_EQ(library->size(), static_cast<std::int64_t>(Library.size()));
      EXPECT_EQ(library->modified(), (FileTime{SummerSeconds + zone.summer_offset, 0}));
      FileStatus status;
      ASSERT_EQ(volume.status({"SUB", "INNER.DAT"}, status), 0);
      EXPECT_FALSE(status.is_directory);
      EXPECT_EQ(status.modified, (FileTime{WinterSeconds + zone.winter_offset, 0}));
      ASSERT_EQ(volume.status({"SUB"}, status), 0);
      EXPECT_TRUE(status.is_directory);
    }
  }
}

// A 1.44 MB diskette with the usual files, for the cases below.
struct DisketteFixture : ::testing::Test {
  TempDir dir;
  std::string image = dir / "disk.img";
  RealFiles files;
  void SetUp() override {
    ASSERT_TRUE(fat_images::make_image(image, 1440, "-n DISK1"));
    fill_diskette(image);
  }
};

TEST_F(DisketteFixture, NamesAreFoundWithoutRegardToCaseAndOnlyAsShortNames) {
  FatVolume volume(files, image);
  ASSERT_EQ(volume.reread(), 0);
  struct Case {
    VolumePath path;
    int result;
    VolumePath stored;
  };
  const Case cases[] = {
      {{"readme.txt"}, 0, {"README.TXT"}},
      {{"sub", "Inner.Dat"}, 0, {"SUB", "INNER.DAT"}},
      {{"SUB"}, 0, {"SUB"}},
      {{}, 0, {}},
      {{"Long File Name.txt"}, -1, {}},  // long names are not seen
      {{"MiXeD.TxT"}, 0, {"MIXED.TXT"}},
      {{"GONE.TXT"}, -1, {}},         // deleted
      {{"DISK1"}, -1, {}},            // the volume label
      {{"README.TXT", "X"}, -1, {}},  // a file is no directory
      {{"SUB", "NOPE"}, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    VolumePath stored;
    EXPECT_EQ(volume.look_up(c.path, stored), c.result);
    if (c.result == 0) {
      EXPECT_EQ(stored, c.stored);
    }
  }
  EXPECT_EQ(volume.open_for_reading({"SUB"}), nullptr);
  EXPECT_EQ(volume.open_for_reading({}), nullptr);
  std::vector<std::string> names;
  EXPECT_EQ(volume.list({"README.TXT"}, names), -1);
}

// Writes raw 11-byte names as plain files into the root's slots from the first end mark on,
// with an end mark after them; the slot of the first.
std::uint32_t put_raw_names(const std::string& image, const FatLayout& layout,
                            const std::vector<std::string>& names, std::uint32_t from = 0) {
  const int file = ::open(image.c_str(), O_RDWR);
  std::vector<unsigned char> root(std::size_t{layout.root_entries} * 32);
  EXPECT_EQ(::pread(file, root.data(), root.size(), layout.root_offset()),
            static_cast<ssize_t>(root.size()));
  std::uint32_t slot = from;
  while (from == 0 && root[std::size_t{slot} * 32] != 0) ++slot;
  const std::uint32_t first = slot;
  for (const std::string& name : names) {
    unsigned char* raw = root.data() + std::size_t{slot++} * 32;
    std::fill(raw, raw + 32, 0);
    std::copy(name.begin(), name.end(), raw);
    raw[11] = 0x20;  // archive
  }
  if (from == 0) root[std::size_t{slot} * 32] = 0;
  EXPECT_EQ(::pwrite(file, root.data(), root.size(), layout.root_offset()),
            static_cast<ssize_t>(root.size()));
  ::close(file);
  return first;
}

TEST_F(DisketteFixture, EveryNameIsFoundAsItIsListedBeforeAndAfterItsSlotsChange) {
  // A fixed disk's volume: read again, only its changed slots are looked at anew.
  FatVolume volume(files, image, true);
  ASSERT_EQ(volume.reread(), 0);
  const FatLayout layout = volume.layout();
  const std::uint32_t first =
      put_raw_names(image, layout,
                    {"\x05"
                     "BC     TXT",
                     "lower   txt", "A.B        ", "A       B  ", "NOEXT      ", "SP ACE  TXT",
                     "Dup     DAT", "DUP     DAT"});
  ASSERT_EQ(volume.reread(), 0);
  struct Case {
    std::string asked;
    std::string stored;  // "" when nothing is found
  };
  auto check = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.asked);
      VolumePath stored;
      EXPECT_EQ(volume.look_up({c.asked}, stored), c.stored.empty() ? -1 : 0);
      if (!c.stored.empty()) {
        EXPECT_EQ(stored, VolumePath{c.stored});
      }
    }
  };
  check({
      {"\xE5"
       "BC.TXT",
       "\xE5"
       "BC.TXT"},  // stored with 0x05 for 0xE5
      {"\xE5"
       "bc.txt",
       "\xE5"
       "BC.TXT"},
      {"LOWER.TXT", "lower.txt"},
      {"A.B", "A.B"},  // two entries listed as A.B: the first
      {"NOEXT", "NOEXT"},
      {"noext.", ""},
      {"sp ace.txt", "SP ACE.TXT"},
      {"DUP.DAT", "DUP.DAT"},  // the exact name before an earlier one in another case
      {"Dup.DAT", "Dup.DAT"},
      {"dup.dat", "DUP.DAT"},  // no exact name: the first in byte order
      {"README.TXT", "README.TXT"},
  });
  std::vector<std::string> names;
  ASSERT_EQ(volume.list({}, names), 0);
  for (const std::string& name : names) {
    VolumePath stored;
    EXPECT_EQ(volume.look_up({name}, stored), 0) << name;
    EXPECT_EQ(stored, VolumePath{name});
  }

  // Another program renames, deletes and adds entries: the volume read again finds what the
  // disk holds now.
  put_raw_names(image, layout,
                {"OTHER   TXT",
                 "\xE5"
                 "B         "},
                first + 1);
  put_raw_names(image, layout, {"NEW     DAT"});
  const int file = ::open(image.c_str(), O_RDWR);
  const unsigned char deleted = 0xE5;
  ASSERT_EQ(::pwrite(file, &deleted, 1, layout.root_offset() + std::int64_t{first + 7} * 32), 1);
  ::close(file);
  ASSERT_EQ(volume.reread(), 0);
  check({
      {"lower.txt", ""},
      {"OTHER.TXT", "OTHER.TXT"},
      {"A.B", "A.B"},  // the first of the two deleted, the second found
      {"NEW.DAT", "NEW.DAT"},
      {"dup.dat", "Dup.DAT"},
      {"DUP.DAT", "Dup.DAT"},
      {"\xE5"
       "BC.TXT",
       "\xE5"
       "BC.TXT"},
  });
}

TEST_F(DisketteFixture, SeeksAndReadsAcrossClusters) {
  FatVolume volume(files, image);
  ASSERT_EQ(volume.reread(), 0);
  auto file = volume.open_for_reading({"DLIB1.VSL"});
  ASSERT_TRUE(file);
  // Odd chunk sizes cross every cluster boundary at a different place.
  EXPECT_EQ(read_all(*file, 1000), Library);
  for (std::int64_t at :
       {std::int64_t{0}, std::int64_t{511}, std::int64_t{512}, std::int64_t{39990}}) {
    SCOPED_TRACE(at);
    ASSERT_EQ(file->seek(at), at);
    char bytes[20];
    const long count = file->read(bytes, sizeof bytes);
    const std::string expected = Library.substr(static_cast<std::size_t>(at), sizeof bytes);
    EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(count)), expected);
  }
  ASSERT_EQ(file->seek(50000), 50000);
  char byte;
  EXPECT_EQ(file->read(&byte, 1), 0);
  EXPECT_EQ(file->seek(-1), -1);
}

// The host files, recording the flags of every open.
struct RecordingFiles : FailingFiles {
  std::vector<int> open_flags;
  FileHandle open(const std::string& path, int flags, unsigned mode) override {
    open_flags.push_back(flags);
    return FailingFiles::open(path, flags, mode);
  }
};

TEST_F(DisketteFixture, ImageIsOnlyEverOpenedForReading) {
  RecordingFiles recording;
  FatVolume volume(recording, image);
  ASSERT_EQ(volume.reread(), 0);
  EXPECT_EQ(file_bytes(volume, {"DLIB1.VSL"}), Library);
  ASSERT_EQ(volume.reread(), 0);
  ASSERT_FALSE(recording.open_flags.empty());
  for (int flags : recording.open_flags) EXPECT_EQ(flags, O_RDONLY);
  EXPECT_EQ(recording.calls_of(FileCall::Write), 0);
}

TEST_F(DisketteFixture, RereadSeesTheNextDisketteWhileAnOpenFileKeepsItsOwn) {
  FatVolume volume(files, image);
  ASSERT_EQ(volume.reread(), 0);
  auto old_file = volume.open_for_reading({"DLIB1.VSL"});
  ASSERT_TRUE(old_file);

  // The user takes the diskette out: nothing can be read.
  const std::string aside = dir / "aside.img";
  ASSERT_EQ(std::rename(image.c_str(), aside.c_str()), 0);
  EXPECT_EQ(volume.reread(), -1);
  VolumePath stored;
  EXPECT_EQ(volume.look_up({"README.TXT"}, stored), -1);
  EXPECT_EQ(volume.open_for_reading({"README.TXT"}), nullptr);

  // ... and inserts another one.
  ASSERT_TRUE(fat_images::make_image(image, 720, ""));
  ASSERT_TRUE(fat_images::put(image, "DISK2.TXT", "second", WinterSeconds));
  ASSERT_EQ(volume.reread(), 0);
  std::vector<std::string> names;
  ASSERT_EQ(volume.list({}, names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"DISK2.TXT"});
  EXPECT_EQ(read_all(*old_file), Library);
}

TEST_F(DisketteFixture, EveryFailingHostCallEndsInAFailureOrTheRightBytes) {
  // Fail the first host call, then the second, and so on until a run meets no failure.
  long failed_runs = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    FailingFiles failing;
    failing.fail_call(n);
    FatVolume volume(failing, image);
    std::string outcome = "<not ready>";
    if (volume.reread() == 0) outcome = file_bytes(volume, {"SUB", "INNER.DAT"});
    if (!failing.failed()) {
      EXPECT_EQ(outcome, Inner);
      break;
    }
    ++failed_runs;
    EXPECT_TRUE(outcome == Inner || outcome == "<not ready>" || outcome == "<not opened>" ||
                outcome == "<read failed>")
        << outcome.substr(0, 40);
    ASSERT_LT(n, 1000) << "the reading never got through";
  }
  std::printf("fault sweep: %ld runs of a diskette image with one failing host call\n",
              failed_runs);
}

using fat_images::date_words;
using fat_images::DateWords;
using fat_images::local_seconds;

// The fields of a FAT date and time, each as it is stored (0x0000 is 1980, month 0, day 0), and
// whether they name a moment; when they do not, they stand for 1980-01-01 00:00.
struct StampCase {
  const char* name;
  int year, month, day, hour, minute, second;
  bool names_a_moment;
  DateWords words() const { return date_words(year, month, day, hour, minute, second); }
  /// The moment the words stand for, as the test reads it in the zone TZ names.
  std::int64_t expected_seconds() const {
    return names_a_moment ? local_seconds(year, month, day, hour, minute, second)
                          : local_seconds(1980, 1, 1, 0, 0, 0);
  }
};

constexpr StampCase StampCases[] = {
    {"a plain date", 2001, 2, 3, 4, 5, 6, true},
    {"the first moment", 1980, 1, 1, 0, 0, 0, true},
    {"the last moment", 2107, 12, 31, 23, 59, 58, true},
    {"29 February of a leap year", 2000, 2, 29, 12, 0, 0, true},
    {"30 April", 1995, 4, 30, 1, 2, 4, true},
    {"a daylight-saving gap in Berlin", 1994, 3, 27, 2, 30, 0, true},
    {"0x0000 0x0000", 1980, 0, 0, 0, 0, 0, false},
    {"day 0", 2001, 2, 0, 4, 5, 6, false},
    {"a good time on day 0", 2001, 1, 0, 12, 30, 0, false},
    {"month 0", 2001, 0, 3, 4, 5, 6, false},
    {"month 13", 2001, 13, 3, 4, 5, 6, false},
    {"month 15", 2001, 15, 3, 4, 5, 6, false},
    {"31 April", 1995, 4, 31, 1, 2, 4, false},
    {"29 February of a common year", 1981, 2, 29, 0, 0, 0, false},
    {"29 February 2100, no leap year", 2100, 2, 29, 0, 0, 0, false},
    {"30 February of a leap year", 2000, 2, 30, 0, 0, 0, false},
    {"hour 24", 2001, 2, 3, 24, 0, 0, false},
    {"hour 31", 2001, 2, 3, 31, 0, 0, false},
    {"minute 60", 2001, 2, 3, 4, 60, 0, false},
    {"minute 63", 2001, 2, 3, 4, 63, 0, false},
    {"seconds field 30", 2001, 2, 3, 4, 5, 60, false},
    {"seconds field 31", 2001, 2, 3, 4, 5, 62, false},
};

TEST(FatFileTime, WordsAreLocalTimeAndWordsThatNameNoMomentAreTheFirstMomentFatHolds) {
  for (const char* zone : {"UTC", "EST5", "Europe/Berlin"}) {
    const ZoneForRuns in(zone);
    for (const StampCase& c : StampCases) {
      SCOPED_TRACE(std::string(c.name) + " in " + zone);
      EXPECT_EQ(fat_file_time(c.words().date, c.words().time), (FileTime{c.expected_seconds(), 0}));
    }
  }
  // The first moment FAT holds, as seconds since the epoch counted by hand: ten years of 365
  // days and two leap days.
  const ZoneForRuns utc("UTC");
  EXPECT_EQ(fat_file_time(0x0000, 0x0000), (FileTime{(3650 + 2) * 86400, 0}));
  EXPECT_EQ(fat_file_time(0x0021, 0x0000), (FileTime{(3650 + 2) * 86400, 0}));
  std::printf("FAT dates: %zu pairs of words in 3 time zones\n", std::size(StampCases));
}

TEST_F(DisketteFixture, AnOpenFileTellsItsEntrysWordsAsTheyAre) {
  const ZoneForRuns in("Europe/Berlin");
  const fat_images::BootFields fields = fat_images::boot_fields(image);
  const std::int64_t entry = fat_images::root_entry(image, fields, "DLIB1   VSL");
  for (const StampCase& c : StampCases) {
    SCOPED_TRACE(c.name);
    fat_images::patch(image, entry + 22, little_endian(c.words().time, 2));
    fat_images::patch(image, entry + 24, little_endian(c.words().date, 2));
    FatVolume volume(files, image);
    ASSERT_EQ(volume.reread(), 0);
    auto file = volume.open_for_reading({"DLIB1.VSL"});
    ASSERT_TRUE(file);
    FatStamp stamp;
    ASSERT_TRUE(file->fat_stamp(stamp));
    EXPECT_EQ(stamp.date, c.words().date);
    EXPECT_EQ(stamp.time, c.words().time);
    EXPECT_EQ(file->modified(), (FileTime{c.expected_seconds(), 0}));
    EXPECT_EQ(read_all(*file), Library);
  }
}

}  // namespace
