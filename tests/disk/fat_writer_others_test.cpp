// The fixed-disk writer among other programs: what mtools changes while the program waits is
// read again before the next write; a change without a wait stops the writer before it writes
// over it; records left or forged are applied only where nothing uses a cluster and it holds
// what the record says; a signal that would end the program waits for a change under way.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "disk/fat/fat_writer.h"
#include "fat_writes.h"
#include "fixed_disks.h"
#include "holding_process.h"
#include "inflight_records.h"
#include "little_endian.h"
#include "test_support.h"
#include "volume_facts.h"

namespace ir = inflight_records;
namespace vf = volume_facts;

namespace {

using fixed_disks::DiskKind;

// Builds small hard-disk images, lets something other than FatWriter act on them, and checks what
// the writer does next. A test makes the drive first, since the writer opens an image that must
// already hold VSLIB, and then opens a FatWriter over real host files. Outside changes, planted
// records or a signal come at a chosen moment, and key_awaited decides whether a change counts as
// made during a wait. Results are read back through fixed_disks, apart from the writer's own view,
// and often confirmed by fsck or a byte comparison of the whole image. The signal test alone
// shares file-level state with its handler.
const std::string Library = fat_images::sample_bytes(20 * 1024, 1);
const std::string Kept = fat_images::sample_bytes(2600, 3);
const std::string Big = fat_images::sample_bytes(300000, 4);
// At 71680 bytes against the library's 20480, this needs more clusters than the old DLIB1.VSL has,
// so replacing that file cannot be done within its old chain.
const std::string Added = fat_images::sample_bytes(70 * 1024, 5);

// A drive C: with a library directory holding a library, the index and another file.
bool make_drive(const std::string& image, const DiskKind& kind) {
  // The order matters: VSLIB must exist before files are put into it. The first step that fails
  // ends the chain and gives false, which callers turn into a fatal assertion.
  return fixed_disks::make_disk(image, kind) && fixed_disks::make_directory(image, kind, "VSLIB") &&
         fixed_disks::put(image, kind, "VSLIB/DLIB1.VSL", Library) &&
         fixed_disks::put(image, kind, "VSLIB/INDEX.VSL", "index") &&
         fixed_disks::put(image, kind, "VSLIB/KEEP.BIN", Kept);
}

// Matches part of a line, so a caller can look for fixed wording without the image path around it.
// An empty list gives false.
bool mentions(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Ends every line with a newline, the last one too, so an expected text must end with one, and an
// unexpected second note shows up as extra text in a comparison.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

const DiskKind* const Kinds[] = {&fixed_disks::Fat16Mbr, &fixed_disks::Fat32Superfloppy};

TEST(FatWriterAmongOthers, WhatAnotherProgramDidDuringAWaitIsReadBeforeTheNextWrite) {
  for (const DiskKind* kind : Kinds) {
    SCOPED_TRACE(kind->name);
    TempDir dir;
    const std::string image = dir / "c.img";
    ASSERT_TRUE(make_drive(image, *kind));
    RealFiles files;
    FatWriter writer(files, image);
    ASSERT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
    // This write comes before the outside changes so that what the writer has learned of the
    // directory and the free clusters is out of date by the next write.
    ASSERT_EQ(write_whole(writer, {"VSLIB"}, "DLIB1.VSL", Added), FatWrite::Done);
    // At the prompt, the user copies a file in and deletes another with mtools.
    ASSERT_TRUE(fixed_disks::put(image, *kind, "VSLIB/BIG.BIN", Big));
    ASSERT_TRUE(fat_images::run("mdel -i " +
                                fat_images::shell_quoted(fixed_disks::at_volume(image, *kind)) +
                                " ::VSLIB/INDEX.VSL"));
    // Must come after the outside changes and before the next write. Without it the same kind of
    // change gives FatWrite::Stopped, as AChangeWithoutAWaitStopsTheWriterBeforeItWritesOverIt
    // expects.
    writer.key_awaited();
    EXPECT_EQ(write_whole(writer, {"VSLIB"}, "DLIB2.VSL", Added), FatWrite::Done);
    // INDEX.VSL was there when the writer opened the image but is deleted by now, so this write
    // has to create the file and not replace an entry seen earlier.
    EXPECT_EQ(write_whole(writer, {"VSLIB"}, "INDEX.VSL", Library), FatWrite::Done);
    EXPECT_TRUE(writer.take_notes().empty());
    EXPECT_TRUE(writer.finish());
    // Had the writer picked clusters from its earlier view of the FAT, DLIB2.VSL could have landed
    // on those BIG.BIN took in the meantime.
    EXPECT_EQ(fixed_disks::get(image, *kind, "VSLIB/BIG.BIN"), Big);
    EXPECT_EQ(fixed_disks::get(image, *kind, "VSLIB/KEEP.BIN"), Kept);
    EXPECT_EQ(fixed_disks::get(image, *kind, "VSLIB/DLIB1.VSL"), Added);
    EXPECT_EQ(fixed_disks::get(image, *kind, "VSLIB/DLIB2.VSL"), Added);
    EXPECT_EQ(fixed_disks::get(image, *kind, "VSLIB/INDEX.VSL"), Library);
    const fixed_disks::Output checked = fixed_disks::fsck(image, *kind);
    EXPECT_TRUE(checked.succeeded) << checked.text;
  }
}

TEST(FatWriterAmongOthers, AChangeFarIntoALargeDirectoryDuringAWaitIsReadBeforeTheNextWrite) {
  // A directory of many clusters, compared piece by piece when it is read again after a wait:
  // a change in its last cluster must be found as one in its first.
  const DiskKind& kind = fixed_disks::Fat16Mbr;
  TempDir dir;
  const std::string image = dir / "c.img";
  ASSERT_TRUE(make_drive(image, kind));
  const std::string many = dir / "many";
  ASSERT_TRUE(fat_images::run("mkdir " + fat_images::shell_quoted(many)));
  // Empty files take directory entries but no clusters. At 32 bytes an entry, 2500 short names
  // need 80000 bytes, which is three clusters even at 32 KiB each.
  for (int n = 0; n < 2500; ++n) write_file(many + "/F" + std::to_string(n) + ".DAT", "");
  // The wildcard stands outside the quoted path so that the shell expands it.
  ASSERT_TRUE(fat_images::run("mcopy -i " +
                              fat_images::shell_quoted(fixed_disks::at_volume(image, kind)) + " " +
                              fat_images::shell_quoted(many) + "/* ::VSLIB"));
  RealFiles files;
  FatWriter writer(files, image);
  ASSERT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
  ASSERT_EQ(write_whole(writer, {"VSLIB"}, "DLIB9.VSL", Added), FatWrite::Done);
  // At the prompt, the user deletes the file just written, whose entry is the directory's last.
  ASSERT_TRUE(fat_images::run("mdel -i " +
                              fat_images::shell_quoted(fixed_disks::at_volume(image, kind)) +
                              " ::VSLIB/DLIB9.VSL"));
  writer.key_awaited();
  // The old entry is gone and its chain freed. A writer still going by them would free clusters a
  // second time, so it must see the deletion and make the file anew.
  EXPECT_EQ(write_whole(writer, {"VSLIB"}, "DLIB9.VSL", Library), FatWrite::Done);
  EXPECT_TRUE(writer.take_notes().empty());
  EXPECT_TRUE(writer.finish());
  EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/DLIB9.VSL"), Library);
  EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/KEEP.BIN"), Kept);
  const fixed_disks::Output checked = fixed_disks::fsck(image, kind);
  EXPECT_TRUE(checked.succeeded) << checked.text;
}

TEST(FatWriterAmongOthers, AChangeWithoutAWaitStopsTheWriterBeforeItWritesOverIt) {
  for (const DiskKind* kind : Kinds) {
    SCOPED_TRACE(kind->name);
    TempDir dir;
    const std::string image = dir / "c.img";
    ASSERT_TRUE(make_drive(image, *kind));
    RealFiles files;
    FatWriter writer(files, image);
    ASSERT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
    ASSERT_EQ(write_whole(writer, {"VSLIB"}, "DLIB1.VSL", Added), FatWrite::Done);
    // Another program that takes no lock writes while the writer goes on (DOSBox, say).
    ASSERT_TRUE(fixed_disks::put(image, *kind, "VSLIB/BIG.BIN", Big));
    EXPECT_EQ(write_whole(writer, {"VSLIB"}, "DLIB2.VSL", Added), FatWrite::Stopped);
    // The stop lasts: a later write to another name is refused too, with no further outside
    // change.
    EXPECT_EQ(write_whole(writer, {"VSLIB"}, "DLIB3.VSL", Added), FatWrite::Stopped);
    // Comparing with a list of one shows that two refused writes leave a single note.
    const std::vector<std::string> notes = writer.take_notes();
    EXPECT_EQ(notes, std::vector<std::string>{"libgraft: " + image +
                                              " was changed by another program while libgraft "
                                              "was using it; close that program and run "
                                              "libgraft again"});
    writer.finish();
    EXPECT_EQ(fixed_disks::get(image, *kind, "VSLIB/BIG.BIN"), Big);
    EXPECT_EQ(fixed_disks::get(image, *kind, "VSLIB/DLIB1.VSL"), Added);
    EXPECT_EQ(fixed_disks::get(image, *kind, "VSLIB/DLIB2.VSL"), "<missing>");
    // The refusal comes before any change is under way, so no record may be left for a later open
    // to act on.
    EXPECT_FALSE(file_exists(image + ".libgraft-inflight"));
    const fixed_disks::Output checked = fixed_disks::fsck(image, *kind);
    EXPECT_TRUE(checked.succeeded) << checked.text;
  }
}

TEST(FatWriterAmongOthers, AProcessHoldingTheImageIsNamedAtTheStartAndAfterAWait) {
  const DiskKind& kind = fixed_disks::Fat16Mbr;
  TempDir dir;
  const std::string image = dir / "c.img";
  ASSERT_TRUE(make_drive(image, kind));
  const std::string before = read_file(image);
  RealFiles files;
  {
    // Reading alone is enough to make open refuse. The block ends the holder's lifetime before the
    // image is opened again below, where Opened is expected.
    const HoldingProcess holder(image, HoldBy::Reading);
    ASSERT_GT(holder.pid, 0) << "no process came to hold the image";
    FatWriter writer(files, image);
    EXPECT_EQ(writer.open(), FatWriterOpen::HeldOpen);
    EXPECT_EQ(writer.message(), image + " is open in sleep (process " + std::to_string(holder.pid) +
                                    "); close it and run libgraft again; nothing was changed");
  }
  EXPECT_EQ(read_file(image), before);
  FatWriter writer(files, image);
  ASSERT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
  ASSERT_EQ(write_whole(writer, {"VSLIB"}, "DLIB1.VSL", Added), FatWrite::Done);
  // Taken after the first write, so the comparison at the end shows that neither the refused write
  // nor finish altered a byte.
  const std::string installed = read_file(image);
  const HoldingProcess holder(image, HoldBy::Reading);
  ASSERT_GT(holder.pid, 0) << "no process came to hold the image";
  writer.key_awaited();
  EXPECT_EQ(write_whole(writer, {"VSLIB"}, "DLIB2.VSL", Added), FatWrite::Stopped);
  // Unlike the message at the start, this one does not say that nothing was changed, because
  // DLIB1.VSL has been written by now.
  EXPECT_EQ(joined(writer.take_notes()), "libgraft: " + image + " is open in sleep (process " +
                                             std::to_string(holder.pid) +
                                             "); close it and run libgraft again\n");
  writer.finish();
  EXPECT_EQ(read_file(image), installed);
}

// A cluster far beyond what the few small files take on a fresh disk: free.
std::uint32_t free_cluster_past_files(const vf::Geometry& volume) {
  // Callers also use the next two clusters, which still lie inside the volume: with 1000 clusters
  // this gives 990, and the cases reach 992. The subtraction is unsigned, so the volume must have
  // more than ten clusters.
  return volume.clusters - 10;
}

TEST(FatWriterAmongOthers, ARecordIsAppliedOnlyWhereNothingUsesAClusterAndItHoldsTheValue) {
  const DiskKind& kind = fixed_disks::Fat16Mbr;
  struct Case {
    const char* name;
    // Changes the fresh image (a lost chain) and gives the record's chains.
    std::vector<ir::Chain> (*prepare)(const std::string& image, const vf::Geometry& volume);
    bool lost_chain_freed;  // fsck is clean after the open (else the image is as it was)
    bool note_of_no_match;
  };
  const Case cases[] = {
      {"a chain left by a run killed before its entry switched",
       [](const std::string& image, const vf::Geometry& volume) {
         // Links first to first + 1 and ends the chain there with 0xFFFF, the FAT16 end mark. No
         // directory entry leads to it, and the record's run of two clusters from first describes
         // it exactly.
         const std::uint32_t first = free_cluster_past_files(volume);
         vf::set_fat_entry(image, volume, first, first + 1);
         vf::set_fat_entry(image, volume, first + 1, 0xFFFF);
         return std::vector<ir::Chain>{{{first, 2}}};
       },
       true, false},
      {"a chain that no longer holds what the record says",
       [](const std::string& image, const vf::Geometry& volume) {
         // Here first links to first + 2, while a run of two from first means a link to first + 1.
         // The clusters are unused, yet the mismatch alone must keep them from being freed.
         const std::uint32_t first = free_cluster_past_files(volume);
         vf::set_fat_entry(image, volume, first, first + 2);
         vf::set_fat_entry(image, volume, first + 2, 0xFFFF);
         return std::vector<ir::Chain>{{{first, 2}}};
       },
       false, true},
      {"a forged record naming every cluster of the volume's files",
       [](const std::string&, const vf::Geometry& volume) {
         // One run from cluster 2 over the whole cluster count takes in those in use. There is no
         // lost chain here, so the true beside it only asks for a clean fsck.
         return std::vector<ir::Chain>{{{2, volume.clusters}}};
       },
       true, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string image = dir / "c.img";
    ASSERT_TRUE(make_drive(image, kind));
    const vf::Geometry volume = vf::geometry(image, kind);
    ASSERT_TRUE(volume.complete());
    const std::string record = ir::record_of(volume, row.prepare(image, volume));
    // Taken after prepare has run, so it includes the planted chain; an image left alone must
    // still contain it.
    const std::string before = read_file(image);
    write_file(image + ".libgraft-inflight", record);
    RealFiles files;
    FatWriter writer(files, image);
    ASSERT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
    const std::vector<std::string> notes = writer.take_notes();
    EXPECT_EQ(mentions(notes, "which no longer matched the image; nothing was changed"),
              row.note_of_no_match)
        << joined(notes);
    writer.finish();
    EXPECT_FALSE(file_exists(image + ".libgraft-inflight"));
    EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/DLIB1.VSL"), Library);
    EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/KEEP.BIN"), Kept);
    if (row.lost_chain_freed) {
      const fixed_disks::Output checked = fixed_disks::fsck(image, kind);
      EXPECT_TRUE(checked.succeeded) << checked.text;
    } else {
      EXPECT_EQ(read_file(image), before);
    }
  }
}

TEST(FatWriterAmongOthers, ATornRecordIsRemovedAndChangesNothing) {
  const DiskKind& kind = fixed_disks::Fat16Mbr;
  TempDir dir;
  const std::string image = dir / "c.img";
  ASSERT_TRUE(make_drive(image, kind));
  const vf::Geometry volume = vf::geometry(image, kind);
  ASSERT_TRUE(volume.complete());
  const std::string whole = ir::record_of(volume, {{{2, 5}}});
  std::string wrong_check = whole;
  // Flipping the lowest bit of the last byte keeps the length right, so a test of size alone would
  // accept this record.
  wrong_check.back() = static_cast<char>(wrong_check.back() ^ 1);
  // The 30-byte piece counts as torn only while a whole record is longer than that.
  const std::string torn[] = {"", "LGINF", whole.substr(0, 30), wrong_check};
  // One snapshot serves all the cases, since each must leave the image as it found it.
  const std::string before = read_file(image);
  for (const std::string& bytes : torn) {
    SCOPED_TRACE(std::to_string(bytes.size()) + " bytes");
    write_file(image + ".libgraft-inflight", bytes);
    RealFiles files;
    FatWriter writer(files, image);
    EXPECT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
    EXPECT_TRUE(writer.take_notes().empty());
    writer.finish();
    EXPECT_FALSE(file_exists(image + ".libgraft-inflight"));
    EXPECT_EQ(read_file(image), before);
  }
}

// What the signal handler saw when SIGTERM came during a commit.
volatile sig_atomic_t terminations = 0;
// Stays 0 until the handler runs, so it tells something only together with a count of one in
// terminations.
volatile sig_atomic_t record_there_at_termination = 0;
// Points into the test's own string, which must stay unchanged and alive while the handler can
// run.
const char* record_path_for_handler = nullptr;

// Does no more than set flags and call access, which POSIX allows inside a signal handler.
extern "C" void note_termination(int) {
  terminations = terminations + 1;
  record_there_at_termination = ::access(record_path_for_handler, F_OK) == 0 ? 1 : 0;
}

// Real files that send this process SIGTERM at the first flush of the image after the record
// was made: the middle of a commit.
struct TerminatingFiles : RealFiles {
  // Must be set before the writer starts; with an empty path access fails and no signal is sent.
  std::string record;
  bool sent = false;
  int sync(FileHandle handle) override {
    if (!sent && ::access(record.c_str(), F_OK) == 0) {
      // Set before the signal goes out, so that later flushes of the same run send no second one
      // and the count can be exactly one.
      sent = true;
      ::kill(::getpid(), SIGTERM);
    }
    return RealFiles::sync(handle);
  }
};

TEST(FatWriterAmongOthers, ASignalDuringAChangeWaitsUntilTheChangeIsDone) {
  const DiskKind& kind = fixed_disks::Fat16Mbr;
  TempDir dir;
  const std::string image = dir / "c.img";
  ASSERT_TRUE(make_drive(image, kind));
  TerminatingFiles files;
  files.record = image + ".libgraft-inflight";
  record_path_for_handler = files.record.c_str();
  struct sigaction action {
  }, kept{};
  action.sa_handler = note_termination;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGTERM, &action, &kept), 0);
  FatWrite result;
  {
    // The writer is destroyed before the earlier SIGTERM handling returns, so a signal it still
    // held back would reach the test's handler and not end the process.
    FatWriter writer(files, image);
    ASSERT_EQ(writer.open(), FatWriterOpen::Opened) << writer.message();
    result = write_whole(writer, {"VSLIB"}, "DLIB1.VSL", Added);
  }
  ::sigaction(SIGTERM, &kept, nullptr);
  // Without this check, a run in which no flush met a record would not be told apart from a signal
  // that was lost.
  EXPECT_TRUE(files.sent);
  EXPECT_EQ(result, FatWrite::Done);
  EXPECT_EQ(terminations, 1);
  // The signal came once the change was done and its record gone.
  EXPECT_EQ(record_there_at_termination, 0);
  EXPECT_EQ(fixed_disks::get(image, kind, "VSLIB/DLIB1.VSL"), Added);
}

}  // namespace
