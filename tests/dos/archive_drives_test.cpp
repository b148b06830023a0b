// DOS drives on archives of diskettes: an archive given once is its stack, mixed with images and
// directories in the order given; a diskette of files reads as a directory drive does; an archive
// in A: makes A: the current drive as an image does. Archives made with zip and tar.

#include <gtest/gtest.h>

#include <string>

#include "dos/dos_drives.h"
#include "dos/dos_streams.h"
#include "fat_images.h"
#include "test_support.h"

namespace {

using fat_images::run;
using fat_images::shell_quoted;

constexpr std::int64_t Seconds = 981173106;

// The whole of a DOS file read as text, or "<not opened>".
std::string text_of(DosDrives& drives, const char* dos_path) {
  StreamPointer stream = open_dos_stream(drives, dos_path, "rt");
  if (!stream) return "<not opened>";
  std::string text;
  for (int byte = read_stream_byte(*stream); byte >= 0; byte = read_stream_byte(*stream))
    text.push_back(static_cast<char>(byte));
  close_stream(stream);
  return text;
}

TEST(ArchiveDrives, AnArchiveGivenOnceIsItsStackInPlaceAmongTheOthers) {
  TempDir root;
  for (const char* name : {"DISK10.IMG", "DISK9.IMG"}) {
    ASSERT_TRUE(fat_images::make_image(root / name, 360, ""));
    ASSERT_TRUE(fat_images::put(root / name, "LIBGRAFT.DAT", name, Seconds));
  }
  ASSERT_TRUE(run("cd " + shell_quoted(root.path) + " && zip -q set.zip DISK10.IMG DISK9.IMG"));
  write_file(root / "last/LIBGRAFT.DAT", "a directory");
  write_file(root / "files/DISK3/libgraft.dat", "files of a tar");
  write_file(root / "files/DISK3/Sub/Inner.txt", "inner");
  ASSERT_TRUE(run("cd " + shell_quoted(root / "files") + " && tar -cf ../files.tar DISK3"));
  make_directory(root / "c");
  make_directory(root / "elsewhere");

  TestProgram program(drive_map({{'A', root / "set.zip"},
                                 {'A', root / "files.tar"},
                                 {'A', root / "last"},
                                 {'C', root / "c"}}),
                      root / "elsewhere");
  DosDrives& drives = *program.drives;
  // Started on no drive, with an archive in A:: A: is current, at its diskette's root.
  EXPECT_EQ(drives.stacks().current_drive(), 0);
  struct Step {
    const char* manifest;
    bool image;
  };
  const Step steps[] = {
      {"DISK9.IMG", true}, {"DISK10.IMG", true}, {"files of a tar", true}, {"a directory", false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.manifest);
    EXPECT_EQ(drives.stacks().holds_image(0), step.image);
    EXPECT_EQ(text_of(drives, "A:\\LIBGRAFT.DAT"), step.manifest);
    drives.stacks().insert_next_diskette(0);
  }
  // After the last one the drive is empty.
  EXPECT_FALSE(drives.stacks().holds_image(0));
  EXPECT_EQ(drives.stacks().drive_directory(0), "");
  EXPECT_EQ(text_of(drives, "A:\\LIBGRAFT.DAT"), "<not opened>");
}

TEST(ArchiveDrives, ADisketteOfFilesReadsAsADiskDoes) {
  TempDir root;
  write_file(root / "d/LIBGRAFT.DAT",
             "manifest\r\n\x1A"
             "after the end");
  write_file(root / "d/Sub/Inner.txt", "inner");
  ASSERT_TRUE(run("touch -d @" + std::to_string(Seconds) + " " +
                  shell_quoted(root / "d/Sub/Inner.txt") + " && cd " + shell_quoted(root / "d") +
                  " && zip -qr ../d.zip ."));
  make_directory(root / "c");
  TestProgram program(drive_map({{'A', root / "d.zip"}, {'C', root / "c"}}), root / "c");
  DosDrives& drives = *program.drives;
  // Text mode reads CR LF as LF and stops at 0x1A; names are found in any case, by either
  // separator.
  EXPECT_EQ(text_of(drives, "a:libgraft.dat"), "manifest\n");
  EXPECT_EQ(text_of(drives, "A:/sub\\INNER.TXT"), "inner");
  EXPECT_EQ(text_of(drives, "A:\\SUB\\NONE.TXT"), "<not opened>");
  DosHandle handle = open_dos_handle(drives, "A:\\Sub\\Inner.txt", 0);
  FileTime time;
  ASSERT_TRUE(handle_time(drives, handle, time));
  EXPECT_EQ(time.seconds, Seconds);
  // Never written: a handle for writing is refused.
  EXPECT_FALSE(open_dos_handle(drives, "A:\\Sub\\Inner.txt", 2).is_open());
  close_dos_handle(drives, handle);
}

}  // namespace
