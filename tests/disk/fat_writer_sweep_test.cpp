// Two files replaced and one created in a fixed-disk image, the writer reading everything again
// before each as after a key wait, with every host call failed in turn, and with the power cut
// at every flush and at a sample of calls between, keeping each time a different choice of the
// writes that were not flushed. After each: every file is its old or its new self, and fsck.fat
// finds the file system sound, at once or after the next open has freed what the interrupted
// run left. On a cross-linked image, the file the old library shares clusters with is never
// touched.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "disk/fat/fat_writer.h"
#include "fat_writes.h"
#include "fixed_disks.h"
#include "little_endian.h"
#include "power_cut_files.h"
#include "test_support.h"

namespace {

using fixed_disks::DiskKind;

const std::string Settings = "[V&S]\r\nSYMBOLS=C:\\VSLIB\r\n";
const std::string OldLibrary = fat_images::sample_bytes(20 * 1024, 1);
const std::string NewLibrary = fat_images::sample_bytes(24 * 1024 + 100, 2);
const std::string OldIndex = fat_images::sample_bytes(3000, 3);
const std::string NewIndex = fat_images::sample_bytes(3100, 4);
const std::string Added = fat_images::sample_bytes(5000, 5);
const std::string Kept = fat_images::sample_bytes(1500, 6);
constexpr const char* Missing = "<missing>";

// A drive C: with its library directory, made once per disk kind.
std::string make_base(const TempDir& dir, const DiskKind& kind) {
  const std::string image = dir / "base.img";
  EXPECT_TRUE(fixed_disks::make_disk(image, kind) &&
              fixed_disks::make_directory(image, kind, "WINDOWS") &&
              fixed_disks::put(image, kind, "WINDOWS/WIN.INI", Settings) &&
              fixed_disks::make_directory(image, kind, "VSLIB") &&
              fixed_disks::put(image, kind, "VSLIB/DLIB1.VSL", OldLibrary) &&
              fixed_disks::put(image, kind, "VSLIB/INDEX.VSL", OldIndex));
  return read_file(image);
}

// What the installation does to the drive: a library and the index replaced, a library added.
void install(HostFiles& files, const std::string& image) {
  FatWriter writer(files, image);
  if (writer.open() != FatWriterOpen::Opened) return;
  const std::pair<const char*, const std::string*> written[] = {
      {"DLIB1.VSL", &NewLibrary}, {"DLIB2.VSL", &Added}, {"INDEX.VSL", &NewIndex}};
  for (const auto& [name, bytes] : written) {
    // As between two diskettes: the writer reads everything again before it goes on.
    writer.key_awaited();
    write_whole(writer, {"VSLIB"}, name, *bytes);
  }
  writer.finish();
}

// The first file that is neither its old nor its new self, or "".
std::string file_not_old_or_new(const std::string& image, const DiskKind& kind) {
  struct Expected {
    const char* path;
    std::string old_bytes, new_bytes;
  };
  const Expected expected[] = {{"WINDOWS/WIN.INI", Settings, Settings},
                               {"VSLIB/DLIB1.VSL", OldLibrary, NewLibrary},
                               {"VSLIB/DLIB2.VSL", Missing, Added},
                               {"VSLIB/INDEX.VSL", OldIndex, NewIndex}};
  std::map<std::string, std::string> found =
      fixed_disks::get_all(image, kind, {"WINDOWS", "VSLIB"});
  if (found.size() != 3 && found.size() != 4) return std::to_string(found.size()) + " files";
  for (const Expected& file : expected) {
    const auto bytes = found.find(file.path);
    const std::string& got = bytes == found.end() ? std::string(Missing) : bytes->second;
    if (got != file.old_bytes && got != file.new_bytes)
      return std::string(file.path) + " (" + std::to_string(got.size()) + " bytes)";
  }
  return "";
}

// How the checks after the interrupted runs came out.
struct Outcome {
  long runs = 0;
  long records_left = 0;  // runs that left the next open something to free
};

// Checks an image after an interrupted run: every file old or new, before and after the next
// open, and the file system sound after that open.
void check_after_interruption(const std::string& image, const DiskKind& kind, Outcome& outcome) {
  ++outcome.runs;
  EXPECT_EQ(file_not_old_or_new(image, kind), "");
  if (file_exists(image + ".libgraft-inflight")) ++outcome.records_left;
  {
    RealFiles files;
    FatWriter next(files, image);
    ASSERT_EQ(next.open(), FatWriterOpen::Opened) << next.message();
    EXPECT_TRUE(next.finish());
  }
  const fixed_disks::Output checked = fixed_disks::fsck(image, kind);
  EXPECT_TRUE(checked.succeeded) << checked.text;
  EXPECT_EQ(file_not_old_or_new(image, kind), "");
  EXPECT_FALSE(file_exists(image + ".libgraft-inflight"));
}

TEST(FatWriterSweep, EveryHostCallFailedInTurn) {
  const DiskKind& kind = fixed_disks::SmallFat16Mbr;
  TempDir base_dir;
  const std::string base = make_base(base_dir, kind);
  Outcome outcome;
  long n = 1;
  for (;; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " failed");
    TempDir dir;
    const std::string image = dir / "c.img";
    write_file(image, base);
    FailingFiles files;
    files.fail_call(n);
    install(files, image);
    if (!files.failed()) {
      // The run got through: everything is new.
      EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/DLIB1.VSL"), NewLibrary);
      EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/DLIB2.VSL"), Added);
      EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/INDEX.VSL"), NewIndex);
      EXPECT_TRUE(fixed_disks::fsck(image, kind).succeeded);
      break;
    }
    check_after_interruption(image, kind, outcome);
    if (HasFailure()) break;
  }
  std::printf(
      "fault sweep: %ld calls failed in turn, %ld left a record for the next open; every file old "
      "or new, fsck.fat clean after the next open\n",
      outcome.runs, outcome.records_left);
}

// Cuts the power at the flushes of the run and at a sample of calls between, with several
// choices of what survives, on one kind of disk.
void power_cut_sweep(const DiskKind& kind, long sample_every, unsigned seeds) {
  TempDir base_dir;
  const std::string base = make_base(base_dir, kind);
  long total_calls;
  std::set<long> cuts;
  {
    TempDir dir;
    write_file(dir / "c.img", base);
    PowerCutFiles files(0);
    install(files, dir / "c.img");
    total_calls = files.calls();
    for (long flush : files.flush_calls()) {
      cuts.insert(flush);      // the flush does not happen
      cuts.insert(flush + 1);  // the flush has just happened
    }
  }
  const long step = full_sweeps() ? 1 : sample_every;
  for (long call = 1; call <= total_calls; call += step) cuts.insert(call);
  Outcome outcome;
  PowerCutFiles::Losses losses;
  for (long cut : cuts) {
    for (unsigned seed = 1; seed <= seeds; ++seed) {
      SCOPED_TRACE("cut at call " + std::to_string(cut) + ", seed " + std::to_string(seed));
      TempDir dir;
      const std::string image = dir / "c.img";
      write_file(image, base);
      {
        PowerCutFiles files(seed * 7919u + static_cast<unsigned>(cut));
        files.cut_at_call(cut);
        install(files, image);
        files.cut();
        const PowerCutFiles::Losses& these = files.losses();
        losses.writes_kept += these.writes_kept;
        losses.writes_lost += these.writes_lost;
        losses.writes_torn += these.writes_torn;
        losses.directory_changes_lost += these.directory_changes_lost;
      }
      check_after_interruption(image, kind, outcome);
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf(
      "power-cut sweep (%s): %ld cuts over %ld calls, %ld unflushed writes kept, %ld lost, %ld "
      "torn, %ld directory changes lost, %ld records left for the next open; every file old or "
      "new, fsck.fat clean after the next open\n",
      kind.name, outcome.runs, total_calls, losses.writes_kept, losses.writes_lost,
      losses.writes_torn, losses.directory_changes_lost, outcome.records_left);
}

TEST(FatWriterSweep, PowerCutAtEveryFlushFat16) {
  power_cut_sweep(fixed_disks::SmallFat16Mbr, 3, 3);
}

TEST(FatWriterSweep, PowerCutAtEveryFlushFat32) {
  power_cut_sweep(fixed_disks::Fat32Superfloppy, 1000, 1);
}

// A drive whose old library runs into the chain of another file: its last cluster links to
// KEEP.BIN's first, as on a cross-linked disk that fsck.fat complains of.
std::string make_cross_linked_base(const TempDir& dir, const DiskKind& kind) {
  const std::string image = dir / "base.img";
  write_file(image, make_base(dir, kind));
  EXPECT_TRUE(fixed_disks::put(image, kind, "VSLIB/KEEP.BIN", Kept));
  const fat_images::BootFields fields =
      fat_images::boot_fields(image, std::int64_t{kind.start} * 512);
  const std::string bytes = read_file(image);
  const std::int64_t library =
      fat_images::entry_at_path(image, fields, {"VSLIB      ", "DLIB1   VSL"});
  const std::int64_t kept =
      fat_images::entry_at_path(image, fields, {"VSLIB      ", "KEEP    BIN"});
  const std::vector<std::uint32_t> chain =
      fat_images::fat16_chain(image, fields, word_at(bytes, library + 26));
  EXPECT_FALSE(chain.empty());
  fat_images::set_fat16(image, fields, chain.back(), word_at(bytes, kept + 26));
  return read_file(image);
}

TEST(FatWriterSweep, PowerCutOnACrossLinkedImageNeverTouchesTheSharedFile) {
  const DiskKind& kind = fixed_disks::SmallFat16Mbr;
  TempDir base_dir;
  const std::string base = make_cross_linked_base(base_dir, kind);
  long total_calls;
  {
    TempDir dir;
    write_file(dir / "c.img", base);
    PowerCutFiles files(0);
    install(files, dir / "c.img");
    total_calls = files.calls();
  }
  long cuts = 0, sound_after = 0;
  for (long cut = 1; cut <= total_calls; cut += 2) {
    SCOPED_TRACE("cut at call " + std::to_string(cut));
    TempDir dir;
    const std::string image = dir / "c.img";
    write_file(image, base);
    {
      PowerCutFiles files(static_cast<unsigned>(cut) * 7919u);
      files.cut_at_call(cut);
      install(files, image);
      files.cut();
    }
    ++cuts;
    EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/KEEP.BIN"), Kept);
    {
      RealFiles files;
      FatWriter next(files, image);
      ASSERT_EQ(next.open(), FatWriterOpen::Opened) << next.message();
    }
    EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/KEEP.BIN"), Kept);
    const std::string library = fixed_disks::get(image, kind, "VSLIB/DLIB1.VSL");
    EXPECT_TRUE(library == OldLibrary || library == NewLibrary) << library.size() << " bytes";
    // Once the old library is replaced, nothing shares a cluster any more.
    if (library == NewLibrary) {
      const fixed_disks::Output checked = fixed_disks::fsck(image, kind);
      EXPECT_TRUE(checked.succeeded) << checked.text;
      ++sound_after;
    }
    if (HasFailure()) break;
  }
  std::printf(
      "power-cut sweep (cross-linked image): %ld cuts over %ld calls; the shared file whole after "
      "each, fsck.fat clean in the %ld where the old library was replaced\n",
      cuts, total_calls, sound_after);
}

}  // namespace
