// Files of one diskette put in place together: one set of flushes for all of them, however
// many; a directory that grows while they go in; a file that fails keeps those before it in
// place and leaves itself and those after it as they were; a name given twice; and the power
// cut anywhere in such a commit, after which each file is old or new. Judged with mtools and
// fsck.fat.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "disk/fat/fat_writer.h"
#include "failing_files.h"
#include "fixed_disks.h"
#include "power_cut_files.h"
#include "test_support.h"

namespace {

using fixed_disks::DiskKind;

const std::string OldLibrary = fat_images::sample_bytes(9000, 1);
const std::string Kept = fat_images::sample_bytes(3000, 2);

// The bytes the n-th file of a diskette gets.
std::string library(int n) {
  return fat_images::sample_bytes(static_cast<std::size_t>(2000 + 1500 * n),
                                  100u + static_cast<unsigned>(n));
}

std::string name_of(int n) {
  return "DLIB" + std::to_string(n) + ".VSL";
}

// A drive with a library directory holding DLIB1.VSL (to be replaced) and another file.
bool make_drive(const std::string& image, const DiskKind& kind) {
  return fixed_disks::make_disk(image, kind) && fixed_disks::make_directory(image, kind, "VSLIB") &&
         fixed_disks::put(image, kind, "VSLIB/DLIB1.VSL", OldLibrary) &&
         fixed_disks::put(image, kind, "VSLIB/KEEP.BIN", Kept);
}

// Starts the files and writes their bytes, as the copy of one diskette does; the pendings.
std::vector<int> start_files(FatWriter& writer,
                             const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<int> pendings;
  for (const auto& [name, bytes] : files) {
    const FatWriter::Created created = writer.create_pending({"VSLIB"}, name);
    EXPECT_EQ(created.result, FatWrite::Done) << name;
    if (created.result != FatWrite::Done) continue;
    EXPECT_EQ(writer.write(created.pending, bytes.data(), bytes.size()), FatWrite::Done);
    EXPECT_EQ(writer.data_complete(created.pending), FatWrite::Done);
    pendings.push_back(created.pending);
  }
  return pendings;
}

std::vector<std::pair<std::string, std::string>> diskette_of(int first, int count) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int n = first; n < first + count; ++n) files.emplace_back(name_of(n), library(n));
  return files;
}

const DiskKind* const Kinds[] = {&fixed_disks::SmallFat16Mbr, &fixed_disks::Fat32Superfloppy};

TEST(FatWriterTogether, TheFlushesOfADisketteDoNotGrowWithItsFiles) {
  for (const DiskKind* kind : Kinds) {
    SCOPED_TRACE(kind->name);
    // Twenty files and forty both make the directory grow, which costs one flush of its own
    // (its new cluster zeroed before it is linked); one file makes it grow not at all.
    long flushes[3] = {};
    const int counts[3] = {1, 20, 40};
    for (int round = 0; round < 3; ++round) {
      TempDir dir;
      const std::string image = dir / "c.img";
      ASSERT_TRUE(make_drive(image, *kind));
      FailingFiles files;
      FatWriter writer(files, image);
      ASSERT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
      const auto diskette = diskette_of(1, counts[round]);
      const std::vector<int> pendings = start_files(writer, diskette);
      const long before = files.calls_of(FileCall::Sync);
      const FatWriter::Committed committed = writer.commit_together(pendings);
      flushes[round] = files.calls_of(FileCall::Sync) - before;
      EXPECT_EQ(committed.result, FatWrite::Done);
      EXPECT_EQ(committed.placed, diskette.size());
      EXPECT_TRUE(writer.finish());
      // Forty files of at least 32 bytes of entry each outgrow a cluster of the directory.
      for (const auto& [name, bytes] : diskette)
        EXPECT_EQ(fixed_disks::get(image, *kind, "VSLIB/" + name), bytes) << name;
      EXPECT_EQ(fixed_disks::get(image, *kind, "VSLIB/KEEP.BIN"), Kept);
      EXPECT_FALSE(file_exists(image + ".libgraft-inflight"));
      const fixed_disks::Output checked = fixed_disks::fsck(image, *kind);
      EXPECT_TRUE(checked.succeeded) << checked.text;
    }
    EXPECT_EQ(flushes[2], flushes[1]) << "20 files: " << flushes[1] << ", 40: " << flushes[2];
    EXPECT_EQ(flushes[1], flushes[0] + 1) << "1 file: " << flushes[0] << ", 20: " << flushes[1];
  }
}

TEST(FatWriterTogether, AFileThatFailsKeepsThoseBeforeItAndLeavesItselfAndTheRestAsTheyWere) {
  const DiskKind& kind = fixed_disks::SmallFat16Mbr;
  TempDir dir;
  const std::string image = dir / "c.img";
  ASSERT_TRUE(make_drive(image, kind));
  RealFiles files;
  FatWriter writer(files, image);
  ASSERT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
  // The second of four files is refused as a name DOS cannot hold, once it is pending.
  std::vector<int> pendings =
      start_files(writer, {{"DLIB1.VSL", library(1)}, {"DLIB2.VSL", library(2)}});
  const std::vector<int> later =
      start_files(writer, {{"DLIB3.VSL", library(3)}, {"DLIB4.VSL", library(4)}});
  pendings.insert(pendings.begin() + 1, 999);  // no such pending file
  pendings.insert(pendings.end(), later.begin(), later.end());
  const FatWriter::Committed committed = writer.commit_together(pendings);
  EXPECT_EQ(committed.placed, 1u);
  EXPECT_EQ(committed.result, FatWrite::HostFailure);
  EXPECT_TRUE(writer.finish());
  EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/DLIB1.VSL"), library(1));
  for (const char* missing : {"VSLIB/DLIB2.VSL", "VSLIB/DLIB3.VSL", "VSLIB/DLIB4.VSL"})
    EXPECT_EQ(fixed_disks::get(image, kind, missing), "<missing>") << missing;
  const fixed_disks::Output checked = fixed_disks::fsck(image, kind);
  EXPECT_TRUE(checked.succeeded) << checked.text;
}

TEST(FatWriterTogether, AFullDiskStopsAtTheFileThatDoesNotFit) {
  const DiskKind& kind = fixed_disks::SmallFat16Mbr;
  TempDir dir;
  const std::string image = dir / "c.img";
  ASSERT_TRUE(make_drive(image, kind));
  RealFiles files;
  FatWriter writer(files, image);
  ASSERT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
  // Pending files take their clusters before the commit: a file that finds none left fails at
  // its write, and is not among those committed.
  const std::vector<int> fitting = start_files(writer, {{"DLIB2.VSL", library(2)}});
  const FatWriter::Created huge = writer.create_pending({"VSLIB"}, "HUGE.BIN");
  ASSERT_EQ(huge.result, FatWrite::Done);
  const std::string big(8 * 1024 * 1024, 'x');
  EXPECT_EQ(writer.write(huge.pending, big.data(), big.size()), FatWrite::DiskFull);
  const FatWriter::Committed committed = writer.commit_together({fitting[0], huge.pending});
  EXPECT_EQ(committed.placed, 1u);
  EXPECT_EQ(committed.result, FatWrite::DiskFull);
  EXPECT_TRUE(writer.finish());
  EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/DLIB2.VSL"), library(2));
  EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/HUGE.BIN"), "<missing>");
  const fixed_disks::Output checked = fixed_disks::fsck(image, kind);
  EXPECT_TRUE(checked.succeeded) << checked.text;
}

TEST(FatWriterTogether, ANameGivenTwiceEndsWithTheLastBytes) {
  const DiskKind& kind = fixed_disks::SmallFat16Mbr;
  TempDir dir;
  const std::string image = dir / "c.img";
  ASSERT_TRUE(make_drive(image, kind));
  RealFiles files;
  FatWriter writer(files, image);
  ASSERT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
  const std::vector<int> pendings = start_files(
      writer, {{"DLIB5.VSL", library(5)}, {"dlib5.vsl", library(6)}, {"DLIB1.VSL", library(7)}});
  const FatWriter::Committed committed = writer.commit_together(pendings);
  EXPECT_EQ(committed.placed, 3u);
  EXPECT_EQ(committed.result, FatWrite::Done);
  EXPECT_TRUE(writer.finish());
  EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/DLIB5.VSL"), library(6));
  EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/DLIB1.VSL"), library(7));
  const fixed_disks::Output checked = fixed_disks::fsck(image, kind);
  EXPECT_TRUE(checked.succeeded) << checked.text;
}

// The files a diskette of the sweep brings: DLIB1.VSL replaced, and enough new ones that the
// library directory grows by a cluster in the middle of them.
std::vector<std::pair<std::string, std::string>> sweep_diskette() {
  std::vector<std::pair<std::string, std::string>> files = {{"DLIB1.VSL", library(1)}};
  for (int n = 2; n <= 20; ++n) files.emplace_back(name_of(n), library(n));
  return files;
}

// One diskette's files written and committed together through the layer.
void install_together(HostFiles& files, const std::string& image) {
  FatWriter writer(files, image);
  if (writer.open() != FatWriterOpen::Opened) return;
  std::vector<int> pendings;
  for (const auto& [name, bytes] : sweep_diskette()) {
    const FatWriter::Created created = writer.create_pending({"VSLIB"}, name);
    if (created.result != FatWrite::Done) continue;
    if (writer.write(created.pending, bytes.data(), bytes.size()) != FatWrite::Done ||
        writer.data_complete(created.pending) != FatWrite::Done) {
      writer.discard(created.pending);
      continue;
    }
    pendings.push_back(created.pending);
  }
  writer.commit_together(pendings);
  writer.finish();
}

// The first file that is neither its old nor its new self, or "".
std::string file_not_old_or_new(const std::string& image, const DiskKind& kind) {
  const std::map<std::string, std::string> found = fixed_disks::get_all(image, kind, {"VSLIB"});
  if (found.count("VSLIB/KEEP.BIN") == 0 || found.at("VSLIB/KEEP.BIN") != Kept) return "KEEP.BIN";
  for (const auto& [name, bytes] : sweep_diskette()) {
    const auto there = found.find("VSLIB/" + name);
    const std::string old_bytes = name == "DLIB1.VSL" ? OldLibrary : "<missing>";
    const std::string got = there == found.end() ? std::string("<missing>") : there->second;
    if (got != old_bytes && got != bytes)
      return name + " (" + std::to_string(got.size()) + " bytes)";
  }
  return "";
}

TEST(FatWriterTogether, APowerCutAnywhereInACommitOfManyFilesLeavesEachOldOrNew) {
  const DiskKind& kind = fixed_disks::SmallFat16Mbr;
  TempDir base_dir;
  const std::string base_image = base_dir / "base.img";
  ASSERT_TRUE(make_drive(base_image, kind));
  const std::string base = read_file(base_image);
  long total_calls;
  std::set<long> cuts;
  {
    TempDir dir;
    write_file(dir / "c.img", base);
    PowerCutFiles files(0);
    install_together(files, dir / "c.img");
    total_calls = files.calls();
    for (long flush : files.flush_calls()) {
      cuts.insert(flush);
      cuts.insert(flush + 1);
    }
  }
  for (long call = 1; call <= total_calls; call += 7) cuts.insert(call);
  long runs = 0, left = 0, all_new = 0;
  for (long cut : cuts) {
    for (unsigned seed = 1; seed <= 2; ++seed) {
      SCOPED_TRACE("cut at call " + std::to_string(cut) + ", seed " + std::to_string(seed));
      TempDir dir;
      const std::string image = dir / "c.img";
      write_file(image, base);
      {
        PowerCutFiles files(seed * 7919u + static_cast<unsigned>(cut));
        files.cut_at_call(cut);
        install_together(files, image);
        files.cut();
      }
      ++runs;
      EXPECT_EQ(file_not_old_or_new(image, kind), "");
      if (file_exists(image + ".libgraft-inflight")) ++left;
      {
        RealFiles files;
        FatWriter next(files, image);
        ASSERT_EQ(next.open(), FatWriterOpen::Opened) << next.message();
        EXPECT_TRUE(next.finish());
      }
      EXPECT_EQ(file_not_old_or_new(image, kind), "");
      EXPECT_FALSE(file_exists(image + ".libgraft-inflight"));
      const fixed_disks::Output checked = fixed_disks::fsck(image, kind);
      EXPECT_TRUE(checked.succeeded) << checked.text;
      if (fixed_disks::get(image, kind, "VSLIB/DLIB20.VSL") == library(20)) ++all_new;
      if (HasFailure()) return;
    }
  }
  std::printf(
      "power-cut sweep (21 files committed together, the directory growing among them): %ld cuts "
      "over %ld calls, %ld records left for the next open, %ld with the new files; every file "
      "old or new, fsck.fat clean after the next open\n",
      runs, total_calls, left, all_new);
}

}  // namespace
