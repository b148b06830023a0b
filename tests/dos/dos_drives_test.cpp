// DOS drives on host directories: path resolution, the current drive, diskette stacks.

#include "dos/dos_drives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "test_support.h"
#include "transfer/paths.h"

namespace {

// Drive A: is the diskette, C: the fixed disk with the working directory C:\DIR, E: a drive
// whose directory is gone; a file lies beside the drive directories, outside every drive.
struct DrivesFixture : ::testing::Test {
  // Declared before a and c because members are initialised in order and both paths are built from
  // it.
  TempDir root;
  std::string a = root / "a";
  std::string c = root / "c";

  void SetUp() override {
    write_file(a + "/LIBGRAFT.DAT", "manifest");
    write_file(c + "/WINDOWS/WIN.INI", "settings");
    write_file(c + "/Draw/Lib.vsl", "library");
    // These two names need a host file system that tells case apart, or the second write would
    // replace the first. They make the lookup choose: an exact name wins, and C:\Case\ReadMe,
    // which equals neither, gives README because 'R' (0x52) sorts before 'r' (0x72).
    write_file(c + "/case/README", "upper");
    write_file(c + "/case/readme", "lower");
    write_file(c + "/DIR/SUB/F.TXT", "deep");
    write_file(c + "/DIR/HERE.TXT", "here");
    write_file(root / "SECRET.TXT", "outside");
  }

  // C: is given by a small letter and must still become drive 2. The directory "gone" is never
  // made, so E: is mapped but leads nowhere.
  DriveMap map() const { return drive_map({{'A', a}, {'c', c}, {'E', root / "gone"}}); }
};

TEST_F(DrivesFixture, ResolvesExistingPaths) {
  TestProgram program(map(), c + "/DIR");
  DosDrives& drives = *program.drives;
  // Drives are numbered from A: as 0, so 2 is C:. The relative rows below mean nothing on another
  // drive, hence the assertion.
  ASSERT_EQ(drives.stacks().current_drive(), 2);

  struct Case {
    const char* name;
    const char* dos_path;
    std::string expected;  // empty: the path does not resolve
  };
  const std::string win_ini = c + "/WINDOWS/WIN.INI";
  // Components are walked one at a time: C:\DIR\SUB\..\..\WINDOWS\WIN.INI enters DIR and SUB,
  // climbs back to the root and then enters WINDOWS. A ".." needs an existing directory before it,
  // so C:\DIR\NOSUCH\..\HERE.TXT fails although C:\DIR\HERE.TXT exists. Cancelling "NOSUCH\.." in
  // the text alone would wrongly find that file.
  const Case cases[] = {
      {"capital drive letter", "C:\\WINDOWS\\WIN.INI", win_ini},
      {"small drive letter, names in any case", "c:\\windows\\win.ini", win_ini},
      {"forward slashes", "C:/WINDOWS/WIN.INI", win_ini},
      {"both separators", "C:\\WINDOWS/Win.Ini", win_ini},
      {"empty components ignored", "C:\\\\WINDOWS\\\\/WIN.INI", win_ini},
      {"dot stays", "C:\\.\\WINDOWS\\.\\WIN.INI", win_ini},
      {"dot dot goes up", "C:\\DIR\\SUB\\..\\..\\WINDOWS\\WIN.INI", win_ini},
      {"dot dot at the root stays at the root", "C:\\..\\..\\WINDOWS\\WIN.INI", win_ini},
      {"dot dot never leaves the drive", "C:\\..\\SECRET.TXT", ""},
      {"relative dot dot never leaves the drive", "..\\..\\..\\SECRET.TXT", ""},
      {"dot dot after a missing directory fails", "C:\\DIR\\NOSUCH\\..\\HERE.TXT", ""},
      {"dot dot after a file fails", "C:\\DIR\\HERE.TXT\\..\\HERE.TXT", ""},
      {"dot dot after a missing name at the end fails", "C:\\WINDOWS\\NOSUCH\\..", ""},
      {"relative dot dot after a missing directory fails", "NOSUCH\\..\\HERE.TXT", ""},
      {"dot dot after a directory in other case", "C:\\dir\\sub\\..\\here.txt",
       c + "/DIR/HERE.TXT"},
      {"dot dot ending the path names the directory above", "C:\\DIR\\SUB\\..", c + "/DIR"},
      {"exact match wins over case", "C:\\CASE\\readme", c + "/case/readme"},
      {"exact match in capitals", "C:\\case\\README", c + "/case/README"},
      {"first case-insensitive match in byte order", "C:\\Case\\ReadMe", c + "/case/README"},
      {"host name in mixed case", "C:\\DRAW\\LIB.VSL", c + "/Draw/Lib.vsl"},
      {"relative on the current drive", "SUB\\F.TXT", c + "/DIR/SUB/F.TXT"},
      {"drive letter without root is relative", "C:sub\\f.txt", c + "/DIR/SUB/F.TXT"},
      {"relative dot dot", "..\\WINDOWS\\WIN.INI", win_ini},
      {"root of the current drive", "\\WINDOWS\\WIN.INI", win_ini},
      {"other drive's current directory is its root", "a:libgraft.dat", a + "/LIBGRAFT.DAT"},
      {"diskette root", "A:\\LIBGRAFT.DAT", a + "/LIBGRAFT.DAT"},
      {"a directory", "C:\\WINDOWS", c + "/WINDOWS"},
      {"missing file", "C:\\WINDOWS\\SYSTEM.INI", ""},
      {"file used as a directory", "C:\\WINDOWS\\WIN.INI\\X", ""},
      {"unmapped drive", "D:\\WIN.INI", ""},
      {"drive whose directory is missing", "E:\\WIN.INI", ""},
      {"not a drive letter", "1:\\WIN.INI", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::string host = "untouched";
    const bool resolved = drives.paths().resolve_existing(test.dos_path, host);
    EXPECT_EQ(resolved, !test.expected.empty());
    // After a refusal only the returned false counts; nothing is claimed about what host then
    // holds.
    if (resolved) {
      EXPECT_EQ(host, test.expected);
    }
  }
}

TEST_F(DrivesFixture, ResolvesFilesToWrite) {
  TestProgram program(map(), c + "/DIR");
  struct Case {
    const char* name;
    const char* dos_path;
    std::string expected;  // empty: nothing may be written there
    // The host directory that holds the file, spelled as the host spells it and not as the DOS
    // path does.
    std::string directory;
  };
  // Unlike a path to read, the last component may be missing here, but the directories before it
  // must exist. A new name is put in capitals while found directories keep their host names:
  // Sub\g.txt gives DIR/SUB/G.TXT. C:\..\SECRET.TXT succeeds because ".." stays at the root, so it
  // names a new file inside C: and not the one beside it. A path that ends in a separator or "..",
  // or is a drive alone, names no file.
  const Case cases[] = {
      {"new file named in capitals", "C:\\windows\\new.ini", c + "/WINDOWS/NEW.INI",
       c + "/WINDOWS"},
      {"existing file keeps its host name", "C:\\WINDOWS\\WIN.INI", c + "/WINDOWS/WIN.INI",
       c + "/WINDOWS"},
      {"existing mixed-case file keeps its name", "c:/draw/LIB.VSL", c + "/Draw/Lib.vsl",
       c + "/Draw"},
      {"relative new file", "Sub\\g.txt", c + "/DIR/SUB/G.TXT", c + "/DIR/SUB"},
      {"directories are never created", "C:\\NEWDIR\\X.VSL", "", ""},
      {"a directory is no file", "C:\\WINDOWS", "", ""},
      {"closing separator", "C:\\WINDOWS\\", "", ""},
      {"dot dot names a directory", "C:\\WINDOWS\\..", "", ""},
      {"dot dot cannot reach outside", "C:\\..\\SECRET.TXT", c + "/SECRET.TXT", c},
      {"dot dot after a missing directory fails", "C:\\NOSUCH\\..\\WINDOWS\\NEW.INI", "", ""},
      {"dot dot after a file fails", "C:\\WINDOWS\\WIN.INI\\..\\NEW.INI", "", ""},
      {"dot dot after an existing directory", "C:\\DIR\\sub\\..\\new.txt", c + "/DIR/NEW.TXT",
       c + "/DIR"},
      {"drive root alone", "C:", "", ""},
      {"unmapped drive", "D:\\X.VSL", "", ""},
      {"drive whose directory is missing", "E:\\X.VSL", "", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    WriteTarget target;
    const bool resolved = program.drives->paths().resolve_for_writing(test.dos_path, target);
    EXPECT_EQ(resolved, !test.expected.empty());
    if (resolved) {
      EXPECT_EQ(target.host_path, test.expected);
      EXPECT_EQ(target.host_directory, test.directory);
      // The drives here are plain host directories, and a target on one carries no writer.
      EXPECT_EQ(target.writer, nullptr);
    }
  }
  // Looked at after all the rows, to show that resolving C:\NEWDIR\X.VSL did not create the
  // directory as a side effect.
  EXPECT_FALSE(file_exists(c + "/NEWDIR"));
}

TEST_F(DrivesFixture, JoinedPathOfSixtyEightCharactersIsRefusedByTheOpen) {
  // C:\DIR\ and a name of 61 characters: 68 characters, one too many for the path buffer.
  const std::string name(61, 'N');
  // The file really exists, so the null stream below can only come from the length of the path and
  // not from a missing file.
  write_file(c + "/DIR/" + name, "long");
  TestProgram program(map(), c + "/DIR");
  const std::string dos_path = "C:\\DIR\\" + name;
  ASSERT_EQ(dos_path.size(), 68u);
  std::string host;
  // Resolving has no such limit; the 68 characters are refused only when open_in_dir joins
  // directory and name.
  EXPECT_TRUE(program.drives->paths().resolve_existing(dos_path, host));
  EXPECT_EQ(open_in_dir(program.state->drives, cp437("C:\\DIR"), cp437(name.c_str()), "rb"),
            nullptr);
  // One character less fits.
  const std::string shorter(60, 'S');
  // 7 + 60 = 67 characters, the longest path that opens. The file is made after DIR has already
  // been searched, so the open must see the directory as it is now.
  write_file(c + "/DIR/" + shorter, "fits");
  EXPECT_NE(open_in_dir(program.state->drives, cp437("C:\\DIR"), cp437(shorter.c_str()), "rb"),
            nullptr);
}

TEST(CurrentDrive, LongestContainingDirectoryWins) {
  TempDir root;
  make_directory(root / "c/work/deeper");
  make_directory(root / "d");
  make_directory(root / "floppy1");
  make_directory(root / "floppy2");
  write_file(root / "c/work/deeper/HERE.TXT", "here");

  struct Case {
    const char* name;
    DriveMap map;
    std::string working;
    int drive;
    bool relative_resolves;  // HERE.TXT seen from the current directory
  };
  DriveMap stack = drive_map({{'A', root / "floppy1"}, {'C', root / "d"}});
  // directories[0] is the stack of A:, in the order of insertion. The working directory becomes
  // its second diskette, while floppy1 is the one in the drive.
  stack.directories[0].push_back(root / "c/work/deeper");
  // In the third row both C: (the root) and D: (c/work) contain c/work/deeper, and D: wins with
  // the longer path. In the stack row A: becomes current because of its second diskette, yet
  // HERE.TXT is not found, since floppy1 is inserted. The last row falls back to C: although the
  // map has no C:, so nothing relative resolves there.
  const Case cases[] = {
      {"A: not given is the working directory", drive_map({{'C', root / "d"}}),
       root / "c/work/deeper", 0, true},
      {"the drive that contains the working directory",
       drive_map({{'A', root / "floppy1"}, {'C', root / "c"}}), root / "c/work/deeper", 2, true},
      {"longest containing directory wins",
       drive_map({{'A', root / "floppy1"}, {'C', root.path}, {'D', root / "c/work"}}),
       root / "c/work/deeper", 3, true},
      {"a closing slash in the map changes nothing",
       drive_map({{'A', root / "floppy1"}, {'C', root.path}, {'D', root / "c/work/"}}),
       root / "c/work/deeper", 3, true},
      {"a later diskette of a stack counts", stack, root / "c/work/deeper", 0, false},
      {"none contains it gives C:", drive_map({{'A', root / "floppy1"}, {'D', root / "d"}}),
       root / "c/work/deeper", 2, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The current drive is chosen while the drives are built, so each row needs a program of its
    // own.
    TestProgram program(test.map, test.working);
    EXPECT_EQ(program.drives->stacks().current_drive(), test.drive);
    std::string host;
    // A bare name tests more than the drive number: it resolves only if the current directory on
    // that drive is the working directory too.
    EXPECT_EQ(program.drives->paths().resolve_existing("HERE.TXT", host), test.relative_resolves);
    if (test.relative_resolves) {
      EXPECT_EQ(host, root / "c/work/deeper/HERE.TXT");
    }
  }
}

TEST(CurrentDrive, DirectoryNamedThroughASymbolicLinkHoldsTheWorkingDirectory) {
  // The host gives the working directory as it really is; the drive may be named through a link.
  TempDir root;
  make_directory(root / "floppy1");
  write_file(root / "real/disk/sub/HERE.TXT", "here");
  ASSERT_EQ(::symlink((root / "real").c_str(), (root / "link").c_str()), 0);
  struct Case {
    const char* name;
    DriveMap map;
    std::string working;
    int drive;
    // Spelled by way of the drive's own directory in the map, whichever way the working directory
    // was named.
    std::string here;  // HERE.TXT seen from the current directory
  };
  // link/disk and real/disk are one directory with different texts, so comparing the paths as
  // given would find no drive that holds the working directory.
  const Case cases[] = {
      {"the drive named through the link",
       drive_map({{'A', root / "floppy1"}, {'B', root / "link/disk"}}), root / "real/disk/sub", 1,
       root / "link/disk/sub/HERE.TXT"},
      {"the working directory named through the link",
       drive_map({{'A', root / "floppy1"}, {'B', root / "real/disk"}}), root / "link/disk/sub", 1,
       root / "real/disk/sub/HERE.TXT"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TestProgram program(test.map, test.working);
    EXPECT_EQ(program.drives->stacks().current_drive(), test.drive);
    std::string host;
    ASSERT_TRUE(program.drives->paths().resolve_existing("HERE.TXT", host));
    EXPECT_EQ(host, test.here);
  }
}

TEST(CurrentDrive, ADirectoryTheHostCannotLookUpHoldsNoWorkingDirectory) {
  TempDir root;
  make_directory(root / "floppy");
  write_file(root / "c/work/deeper/HERE.TXT", "here");
  // The host is asked for the working directory first, then for A:, C: and D: in turn.
  const DriveMap map =
      drive_map({{'A', root / "floppy"}, {'C', root.path}, {'D', root / "c/work"}});
  struct Case {
    const char* name;
    long fail_at;  // the look-up that fails; 0: every one
    int drive;
    // Tells apart rows that end on the same drive number: C: is current both when it holds the
    // working directory and when it is the fallback at its root.
    const char* relative;  // a path from the current directory to HERE.TXT
  };
  // With no failure D: (3) would win. When look-up 4 fails, D: drops out and C:, which is the
  // root, holds the directory, so HERE.TXT still resolves from C:\C\WORK\DEEPER. When look-up 1
  // fails there is nothing to compare with the drives: C: is current at its root, and the path has
  // to be given in full.
  const Case cases[] = {
      {"the working directory: no drive is current, C: at its root", 1, 2,
       "C\\WORK\\DEEPER\\HERE.TXT"},
      {"a drive that does not hold it: nothing changes", 2, 3, "HERE.TXT"},
      {"the closest drive: the next one holds it", 4, 2, "HERE.TXT"},
      {"every one: no drive is current", 0, 2, "C\\WORK\\DEEPER\\HERE.TXT"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FailingFiles files;
    if (test.fail_at == 0)
      files.fail_every(FileCall::CanonicalPath);
    else
      files.fail_call(test.fail_at);
    // Built directly on the failing layer, which must be set up first because the look-ups happen
    // during construction.
    DosDrives drives(files, map, root / "c/work/deeper");
    // Guards the numbering in fail_at: if fewer look-ups were made, a row could otherwise pass
    // without its failure ever happening.
    EXPECT_TRUE(files.failed());
    EXPECT_EQ(drives.stacks().current_drive(), test.drive);
    std::string host;
    // Resolving still works when every canonical look-up fails, so only the choice of the current
    // drive depends on them.
    ASSERT_TRUE(drives.paths().resolve_existing(test.relative, host));
    EXPECT_EQ(host, root / "c/work/deeper/HERE.TXT");
  }
}

TEST(DisketteStacks, InsertingMovesThroughTheStackThenLeavesTheDriveEmpty) {
  TempDir root;
  write_file(root / "disk1/LIBGRAFT.DAT", "first");
  write_file(root / "disk2/libgraft.dat", "second");
  write_file(root / "b/LIBGRAFT.DAT", "single");
  // C: shares its directory with the first diskette of A:, to show at the end that moving one
  // drive leaves the other alone.
  DriveMap map = drive_map({{'A', root / "disk1"}, {'B', root / "b"}, {'C', root / "disk1"}});
  map.directories[0].push_back(root / "disk2");
  TestProgram program(map, root.path);
  DosDrives& drives = *program.drives;

  struct Step {
    const char* name;
    int insert;  // drive to insert into before looking, or -1
    std::string a_file;
    std::string b_file;
  };
  // The steps run in order on the same drives, so each starts from the state the last one left and
  // they cannot be reordered. A: goes from disk1 to disk2, then to empty, and stays empty. B: was
  // given only once, and inserting there keeps its directory instead of emptying the drive.
  const Step steps[] = {
      {"first diskette at start", -1, root / "disk1/LIBGRAFT.DAT", root / "b/LIBGRAFT.DAT"},
      {"second diskette", 0, root / "disk2/libgraft.dat", root / "b/LIBGRAFT.DAT"},
      {"after the last one the drive is empty", 0, "", root / "b/LIBGRAFT.DAT"},
      {"an empty drive stays empty", 0, "", root / "b/LIBGRAFT.DAT"},
      {"a drive given once keeps its directory", 1, "", root / "b/LIBGRAFT.DAT"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.insert >= 0) drives.stacks().insert_next_diskette(step.insert);
    std::string host;
    EXPECT_EQ(drives.paths().resolve_existing("A:\\LIBGRAFT.DAT", host), !step.a_file.empty());
    if (!step.a_file.empty()) {
      EXPECT_EQ(host, step.a_file);
    }
    // An empty drive is reported as an empty directory string, which must agree with whether the
    // path on A: resolved.
    EXPECT_EQ(drives.stacks().drive_directory(0).empty(), step.a_file.empty());
    // B: is looked at after each step, so a change to A: that disturbed another drive would show
    // at once.
    ASSERT_TRUE(drives.paths().resolve_existing("b:\\libgraft.dat", host));
    EXPECT_EQ(host, step.b_file);
  }
  // The fixed disk that holds the first diskette's directory is not moved by the stack.
  EXPECT_EQ(drives.stacks().drive_directory(2), root / "disk1");
}

}  // namespace
