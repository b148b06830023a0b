// The dates a diskette image's files give their copies, with the built program: into a hard-disk
// image the entry's date and time words go as they are, whatever they hold and whatever the
// time zone, and a new or replaced file is created and last read at those words; into a host
// directory they are local time, and words that name no moment are 1980-01-01 00:00. The images
// are made with mkfs.fat and mcopy; the words no tool writes are patched into the raw entries,
// and read back from them, by the test itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "diskette_images.h"
#include "expected_screens.h"
#include "fat_images.h"
#include "fixed_disk_fixture.h"
#include "fixed_disks.h"
#include "install_fixture.h"
#include "little_endian.h"
#include "program_run.h"
#include "test_support.h"

namespace fx = install_fixture;
namespace fd = fixed_disks;
namespace fdf = fixed_disk_fixture;
namespace fi = fat_images;
namespace di = diskette_images;

namespace {

using expected::CompletedText;

// The time mcopy gives every file of the diskette before its words are patched: 2003-04-05
// 06:07:08 UTC.
constexpr std::int64_t DisketteSeconds = 1049522828;

// One library of the diskette and the words its entry is given; fields as they are stored.
struct DatedLibrary {
  const char* name;
  int id;
  int year, month, day, hour, minute, second;
  bool names_a_moment;  // else the words stand for 1980-01-01 00:00 in a host directory
  fi::DateWords words() const { return fi::date_words(year, month, day, hour, minute, second); }
};

// Library 1 replaces the one installed in the library directory.
constexpr DatedLibrary Libraries[] = {
    {"a daylight-saving gap in Berlin", 1, 1994, 3, 27, 2, 30, 0, true},
    {"0x0000 0x0000, as DOSBox 0.74 writes it", 2, 1980, 0, 0, 0, 0, 0, false},
    {"day 0", 3, 2001, 2, 0, 4, 5, 6, false},
    {"month 13", 4, 2001, 13, 3, 4, 5, 6, false},
    {"seconds field 30", 5, 2001, 2, 3, 4, 5, 60, false},
    {"hour 24", 6, 2001, 2, 3, 24, 0, 0, false},
    {"a plain date", 7, 2001, 2, 3, 4, 5, 6, true},
};

// Zones with summer time and without, behind UTC and ahead of it.
constexpr const char* Zones[] = {"Europe/Berlin", "EST5", "UTC"};

// The words the replaced library's old entry had for its making, its last reading and its
// change, and its creation time's hundredths.
constexpr fi::DateWords OldWords = fi::date_words(1985, 6, 7, 8, 9, 10);
constexpr unsigned char OldHundredths = 150;

// The 11 bytes a short name is stored as.
std::string stored_name(const std::string& name) {
  const std::size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  base.resize(8, ' ');
  std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  extension.resize(3, ' ');
  return base + extension;
}

// One diskette of the libraries above, with library 1 installed in the library directory.
fx::Plan dated_plan() {
  fx::Plan plan;
  plan.installed = {{1, "Optional Library #1", {1010, 1011, 1012}, 1500}};
  fx::Diskette diskette;
  for (const DatedLibrary& library : Libraries) {
    std::vector<std::uint16_t> symbols;
    for (int k = 0; k < 4; ++k)
      symbols.push_back(static_cast<std::uint16_t>(1020 + 10 * library.id + k));
    diskette.libraries.push_back({library.id, "Optional Library #" + std::to_string(library.id),
                                  symbols, 1200 + 100 * static_cast<std::size_t>(library.id)});
  }
  plan.diskettes = {diskette};
  return plan;
}

// Sets the words of a raw entry's last change: its time (22) and date (24).
void patch_words(const std::string& image, std::int64_t entry, fi::DateWords words) {
  fi::patch(image, entry + 22, little_endian(words.time, 2));
  fi::patch(image, entry + 24, little_endian(words.date, 2));
}

// The diskette's image, made from its directory, every library's entry given its words.
std::string dated_diskette(const fx::Layout& layout) {
  const std::string image = layout.root + "/diskette.img";
  EXPECT_TRUE(di::image_of_directory(layout.diskettes[0], image, di::Formats[4], DisketteSeconds));
  const fi::BootFields fields = fi::boot_fields(image);
  for (const DatedLibrary& library : Libraries)
    patch_words(image, fi::root_entry(image, fields, stored_name(fx::library_name(library.id))),
                library.words());
  return image;
}

// Runs a whole installation of the diskette image in A: into the layout's C:.
ProgramRun install(const fx::Layout& layout, const std::string& diskette) {
  const std::string scratch = layout.root + "/scratch";
  make_directory(scratch);
  return run_program(scratch, layout.root,
                     {"--drive", "A=" + diskette, "--drive", "C=" + layout.fixed_disk},
                     fx::installation_script(1));
}

TEST(DateWords, AHardDiskImageGetsTheDisketteWordsAsTheyAreInEveryZone) {
  const fx::Plan plan = dated_plan();
  const fd::DiskKind& kind = fd::Fat16Mbr;
  const std::int64_t volume_start = std::int64_t{kind.start} * 512;
  auto entry_of = [&](const std::string& image, const std::string& name) {
    return fi::entry_at_path(image, fi::boot_fields(image, volume_start),
                             {stored_name("VS"), stored_name("SYMBOLS"), stored_name(name)});
  };
  for (const char* zone : Zones) {
    SCOPED_TRACE(zone);
    TempDir root;
    fx::Layout layout = fx::lay_out(plan, root.path);
    const std::string diskette = dated_diskette(layout);
    ASSERT_TRUE(fdf::move_fixed_disk_into_image(layout, root / "disk.img", kind));
    // The replaced library's old entry was made and read long before the new one.
    const std::int64_t old_entry = entry_of(layout.fixed_disk, "DLIB1.VSL");
    ASSERT_GE(old_entry, 0);
    fi::patch(layout.fixed_disk, old_entry + 13,
              std::string(1, static_cast<char>(OldHundredths)) + little_endian(OldWords.time, 2) +
                  little_endian(OldWords.date, 2) + little_endian(OldWords.date, 2));
    patch_words(layout.fixed_disk, old_entry, OldWords);

    ZoneForRuns in(zone);
    const ProgramRun run = install(layout, diskette);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find(CompletedText), std::string::npos) << run.output;
    const fd::Output checked = fd::fsck(layout.fixed_disk, kind);
    EXPECT_TRUE(checked.succeeded) << checked.text;

    const std::string disk = read_file(layout.fixed_disk);
    for (const DatedLibrary& library : Libraries) {
      SCOPED_TRACE(library.name);
      const std::string name = fx::library_name(library.id);
      EXPECT_EQ(fd::get(layout.fixed_disk, kind, "VS/SYMBOLS/" + name),
                layout.source_files.at(name));
      const std::int64_t entry = entry_of(layout.fixed_disk, name);
      ASSERT_GE(entry, 0);
      const fi::DateWords put = library.words();
      EXPECT_EQ(word_at(disk, entry + 22), put.time) << "changed at";
      EXPECT_EQ(word_at(disk, entry + 24), put.date) << "changed on";
      EXPECT_EQ(static_cast<unsigned char>(disk.at(static_cast<std::size_t>(entry + 13))), 0)
          << "made at hundredths";
      EXPECT_EQ(word_at(disk, entry + 14), put.time) << "made at";
      EXPECT_EQ(word_at(disk, entry + 16), put.date) << "made on";
      EXPECT_EQ(word_at(disk, entry + 18), put.date) << "last read on";
    }
    EXPECT_EQ(entry_of(layout.fixed_disk, "DLIB1.VSL"), old_entry) << "the entry moved";
  }
  std::printf("date words: %zu libraries into a hard-disk image in %zu time zones\n",
              std::size(Libraries), std::size(Zones));
}

TEST(DateWords, AHostDirectoryGetsLocalTimeAndTheFirstFatMomentForWordsThatNameNone) {
  const fx::Plan plan = dated_plan();
  for (const char* zone : Zones) {
    SCOPED_TRACE(zone);
    TempDir root;
    const fx::Layout layout = fx::lay_out(plan, root.path);
    const std::string diskette = dated_diskette(layout);

    ZoneForRuns in(zone);
    const ProgramRun run = install(layout, diskette);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find(CompletedText), std::string::npos) << run.output;
    for (const DatedLibrary& library : Libraries) {
      SCOPED_TRACE(library.name);
      const std::string path = layout.library_directory + "/" + fx::library_name(library.id);
      EXPECT_EQ(read_file(path), layout.source_files.at(fx::library_name(library.id)));
      const std::int64_t expected =
          library.names_a_moment ? fi::local_seconds(library.year, library.month, library.day,
                                                     library.hour, library.minute, library.second)
                                 : fi::local_seconds(1980, 1, 1, 0, 0, 0);
      EXPECT_EQ(modified_seconds(path), expected);
    }
  }
  std::printf("date words: %zu libraries into a host directory in %zu time zones\n",
              std::size(Libraries), std::size(Zones));
}

}  // namespace
