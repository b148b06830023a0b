// DOS streams: text and binary reading, atomic replacement of written files, plain handles.

#include "dos/dos_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

// Drive C: on a temporary directory, with the program's files seam that can fail any call.
struct StreamsFixture : ::testing::Test {
  // Members are built in the order they are declared and destroyed in reverse, so the path in c
  // can use root, and the program with its open handles goes before the directory under it.
  TempDir root;
  std::string c = root / "c";
  std::unique_ptr<TestProgram> program;

  void SetUp() override {
    // The host directory has to exist before the program that maps drive C: to it is built.
    make_directory(c);
    program = std::make_unique<TestProgram>(drive_map({{'C', c}}), c);
  }
  DosDrives& drives() { return *program->drives; }
  FailingFiles& files() { return program->files; }

  // Everything a text stream delivers, byte by byte.
  std::string read_all_bytes(const char* dos_path, const char* mode) {
    StreamPointer stream = open_dos_stream(drives(), dos_path, mode);
    EXPECT_NE(stream, nullptr);
    if (!stream) return {};
    // The stream and its error and end marks stay readable after the loop; they are checked before
    // the close, which takes the stream.
    std::string delivered;
    // A negative value ends the loop for the end of the data and for a failure alike, so the
    // checks below tell the two apart. A stored 0xFF must arrive as 255 and not as a negative
    // value, or the text would stop there.
    for (int byte = read_stream_byte(*stream); byte >= 0; byte = read_stream_byte(*stream))
      delivered.push_back(static_cast<char>(byte));
    EXPECT_TRUE(stream->at_end());
    EXPECT_FALSE(stream->error());
    EXPECT_TRUE(close_stream(stream));
    return delivered;
  }

  // Writes the bytes to the DOS path in two pieces, as a copy does; true when all went well.
  bool write_whole(const char* dos_path, const std::string& bytes, FileTime time = {}) {
    StreamPointer stream = open_dos_stream(drives(), dos_path, "wb");
    if (!stream) return false;
    // For an odd size the second piece is the longer one: 7 bytes go out as 3 and then 4. Empty
    // input makes two writes of no elements, both of which count as complete.
    const std::size_t half = bytes.size() / 2;
    // The element size is 1, so the returned element count is a byte count and a short write shows
    // as a smaller number.
    bool ok = write_stream(*stream, bytes.data(), 1, half) == half;
    // The earlier result stands last in the condition, so the second piece is written even when
    // the first fell short.
    ok =
        write_stream(*stream, bytes.data() + half, 1, bytes.size() - half) == bytes.size() - half &&
        ok;
    // Seconds of zero, the default, mean that the caller asked for no time, and the stream is then
    // closed without one.
    if (time.seconds != 0) set_stream_time(*stream, time);
    // The close comes first in the condition so that it runs after a short write too; the other
    // way round, a false result would skip it.
    return close_stream(stream) && ok;
  }
};

// Each case stores raw bytes and reads them twice, once byte by byte and once as a block. In text
// mode a carriage return goes only when a line feed follows directly, and the byte 0x1A ends the
// text although more bytes are stored behind it.
TEST_F(StreamsFixture, TextModeDeliversDosText) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // With 4095 letters in front, the carriage return lies at offset 4095 and the line feed at 4096.
  // A host read of 4096 bytes from the start therefore ends between them, and the pair must still
  // come out as one line feed.
  const std::string long_line(4095, 'x');
  // The literals are split after \x1a because a hex escape takes every hex digit that follows, so
  // the letters E, F, A and B would become part of it. In the case with two carriage returns the
  // first stays and only the second goes with the line feed.
  const Case cases[] = {
      {"nine-byte example",
       std::string("AB\r\nCD\x1a"
                   "EF"),
       "AB\nCD"},
      {"lone carriage return stays", "A\rB", "A\rB"},
      {"carriage return at the very end stays", "A\r", "A\r"},
      {"two carriage returns and a line feed", "A\r\r\nB", "A\r\nB"},
      {"line feed alone", "A\nB\n", "A\nB\n"},
      {"end mark first",
       std::string("\x1a"
                   "AB"),
       ""},
      {"carriage return before the end mark", std::string("A\r\x1a\n"), "A\r"},
      {"empty file", "", ""},
      {"pair split across a host read", long_line + "\r\nY", long_line + "\nY"},
      {"code page 437 bytes pass", "\xb0\xdb\xff", "\xb0\xdb\xff"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    write_file(c + "/TEXT.DAT", test.bytes);
    EXPECT_EQ(read_all_bytes("C:\\TEXT.DAT", "rt"), test.expected);
    // Whole reads deliver the same as byte reads.
    StreamPointer stream = open_dos_stream(drives(), "C:\\TEXT.DAT", "rt");
    ASSERT_NE(stream, nullptr);
    // The block is 8 bytes longer than the stored file, so this one read asks for more than there
    // is and has to meet the end, even for the empty file.
    std::string block(test.bytes.size() + 8, '\0');
    const std::size_t got = read_stream(*stream, block.data(), 1, block.size());
    // Only the first got bytes are compared, since translation can make the text shorter than the
    // file.
    EXPECT_EQ(block.substr(0, got), test.expected);
    EXPECT_TRUE(stream->at_end());
  }
}

TEST_F(StreamsFixture, BinaryModeDeliversBytesAsStored) {
  // The same kinds of bytes that text mode would change or stop at: a pair, an end mark with data
  // behind it and a carriage return at the very end. Here all ten must come back.
  const std::string bytes(
      "AB\r\nCD\x1a"
      "EF\r",
      10);
  write_file(c + "/LIB.VSL", bytes);
  EXPECT_EQ(read_all_bytes("C:\\LIB.VSL", "rb"), bytes);
}

// The end is met by asking for more than is left, not by taking the last byte. Reading exactly six
// of six bytes leaves at_end false, and the next read, which gets nothing, sets it.
TEST_F(StreamsFixture, ReadsWholeElementsAndMeetsTheEndOnlyWhenNothingIsLeft) {
  struct Case {
    const char* name;
    const char* mode;
    std::size_t element_size;
    std::size_t first_count;
    std::size_t first_elements;
    bool end_after_first;
  };
  // The file holds six bytes.
  const Case cases[] = {
      {"binary: exactly the file", "rb", 1, 6, 6, false},
      {"binary: more than the file", "rb", 1, 7, 6, true},
      {"binary: whole pairs", "rb", 2, 3, 3, false},
      {"binary: a part element is not counted", "rb", 4, 2, 1, true},
      {"text: exactly the file", "rt", 1, 6, 6, false},
      {"text: more than the file", "rt", 1, 9, 6, true},
  };
  write_file(c + "/SIX.DAT", "ABCDEF");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    StreamPointer stream = open_dos_stream(drives(), "C:\\SIX.DAT", test.mode);
    ASSERT_NE(stream, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(read_stream(*stream, buffer, test.element_size, test.first_count),
              test.first_elements);
    // Only whole elements are compared; what the buffer holds of a part element is left open.
    EXPECT_EQ(std::string(buffer, test.first_elements * test.element_size),
              std::string("ABCDEF").substr(0, test.first_elements * test.element_size));
    EXPECT_EQ(stream->at_end(), test.end_after_first);
    // This holds after the part element too: its two leftover bytes, E and F, were used up by the
    // first read and are not delivered again.
    EXPECT_EQ(read_stream(*stream, buffer, 1, 1), 0u);
    EXPECT_TRUE(stream->at_end());
    EXPECT_FALSE(stream->error());
  }
}

TEST_F(StreamsFixture, SeekAndByteReadsMixWithBlockReads) {
  write_file(c + "/LIB.VSL", "0123456789");
  StreamPointer stream = open_dos_stream(drives(), "C:\\LIB.VSL", "rb");
  ASSERT_NE(stream, nullptr);
  // The byte read moves the same position that block reads use, so the block below starts at
  // offset 1.
  EXPECT_EQ(read_stream_byte(*stream), '0');
  char buffer[4] = {};
  ASSERT_EQ(read_stream(*stream, buffer, 1, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "123");
  ASSERT_TRUE(seek_stream(*stream, 8));
  // Offset 8 of ten bytes leaves two, so four are asked for, two arrive and the end is met.
  ASSERT_EQ(read_stream(*stream, buffer, 1, 4), 2u);
  EXPECT_EQ(std::string(buffer, 2), "89");
  EXPECT_TRUE(stream->at_end());
  ASSERT_TRUE(seek_stream(*stream, 2));
  // A seek takes back the end mark; without that, a caller that tests at_end before reading would
  // stop although data lies ahead.
  EXPECT_FALSE(stream->at_end());
  EXPECT_EQ(read_stream_byte(*stream), '2');
}

TEST_F(StreamsFixture, ReadFailureIsAnErrorNotTheEnd) {
  write_file(c + "/LIB.VSL", "0123456789");
  StreamPointer stream = open_dos_stream(drives(), "C:\\LIB.VSL", "rb");
  ASSERT_NE(stream, nullptr);
  // Failures start after the open, so the stream exists and the failure strikes while its data is
  // fetched.
  files().fail_every(FileCall::Read);
  char buffer[4];
  EXPECT_EQ(read_stream(*stream, buffer, 1, 4), 0u);
  // Both outcomes deliver zero elements, so a caller can tell a broken read from a finished file
  // only by these two marks.
  EXPECT_TRUE(stream->error());
  EXPECT_FALSE(stream->at_end());
}

TEST_F(StreamsFixture, OpensFailForMissingFilesAndDirectories) {
  make_directory(c + "/SUB");
  // A missing name, a directory, the root of the drive itself and a drive that is not mapped: all
  // give the same answer, no stream and no handle.
  const char* paths[] = {"C:\\NONE.DAT", "C:\\SUB", "C:\\", "D:\\X.DAT"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(open_dos_stream(drives(), path, "rb"), nullptr);
    EXPECT_EQ(open_dos_stream(drives(), path, "rt"), nullptr);
    EXPECT_FALSE(open_dos_handle(drives(), path, 0).is_open());
    EXPECT_FALSE(open_dos_handle(drives(), path, 2).is_open());
  }
  // None of the failed opens may leave a new file behind, those with access 2 included.
  EXPECT_EQ(directory_names(c), std::vector<std::string>{"SUB"});
}

// A socket bound at the path, left in place when the test ends.
void make_socket(const std::string& path) {
  // A failed ASSERT returns from this helper only and not from the test that called it, though the
  // failure is still recorded against the test.
  const int handle = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(handle, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The length must be strictly smaller than the array, which keeps at least one zero byte from
  // the cleared address behind the path.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::copy(path.begin(), path.end(), address.sun_path);
  // Binding is what makes the file at the path. Closing the descriptor afterwards does not remove
  // it, so the name stays as a socket that nobody listens on.
  ASSERT_EQ(::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ::close(handle);
}

TEST_F(StreamsFixture, OnlyPlainFilesAreOpenedForReading) {
  // A FIFO would block the open for a writer that never comes, /dev/zero would never end: each
  // is a file that is not there.
  ASSERT_EQ(::mkfifo((c + "/FIFO.DAT").c_str(), 0644), 0);
  // The link itself is harmless; what it leads to is a device. The kind of file therefore has to
  // be judged behind the link, which also lets the link to a plain file below pass.
  ASSERT_EQ(::symlink("/dev/zero", (c + "/ZERO.DAT").c_str()), 0);
  make_socket(c + "/SOCKET.DAT");
  write_file(c + "/PLAIN.DAT", "plain");
  ASSERT_EQ(::symlink("PLAIN.DAT", (c + "/LINKED.DAT").c_str()), 0);
  const char* refused[] = {"C:\\FIFO.DAT", "C:\\ZERO.DAT", "C:\\SOCKET.DAT"};
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    EXPECT_EQ(open_dos_stream(drives(), path, "rb"), nullptr);
    EXPECT_EQ(open_dos_stream(drives(), path, "rt"), nullptr);
    EXPECT_FALSE(open_dos_handle(drives(), path, 0).is_open());
    EXPECT_FALSE(open_dos_handle(drives(), path, 2).is_open());
  }
  // A plain file reads as always, also through a link, and waits for its data again.
  EXPECT_EQ(read_all_bytes("C:\\PLAIN.DAT", "rb"), "plain");
  EXPECT_EQ(read_all_bytes("C:\\LINKED.DAT", "rt"), "plain");
  DosHandle handle = open_dos_handle(drives(), "C:\\PLAIN.DAT", 0);
  ASSERT_TRUE(handle.is_open());
  // Whatever flags the open used to avoid waiting on a FIFO, the descriptor that the caller gets
  // must be without O_NONBLOCK.
  EXPECT_EQ(::fcntl(handle.host().number(), F_GETFL) & O_NONBLOCK, 0);
  close_dos_handle(drives(), handle);
}

TEST_F(StreamsFixture, ALinkUnderTheNameIsReplacedByANewFileNeverFollowed) {
  const std::string target = root / "elsewhere";
  write_file(target, "not the program's");
  // Mode 0600 differs from what a new file gets under common masks, so a mode copied from the
  // link's target would show in the check below.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(target.c_str(), (c + "/DLIB3.VSL").c_str()), 0);
  // The write must take the place of the name in the directory. Writing through the link would
  // change a file outside the drive.
  ASSERT_TRUE(write_whole("C:\\DLIB3.VSL", "library"));
  EXPECT_EQ(read_file(target), "not the program's");
  struct stat info {};
  // lstat looks at the name itself; stat would follow a link and report a regular file even if the
  // link were still there.
  ASSERT_EQ(::lstat((c + "/DLIB3.VSL").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The mask can only be read by setting one, so a value is set and the old one put back at once.
  // With a mask of 022 the expected mode is 0666 without those bits, 0644.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask) << "a new file's mode, not the link target's";
  EXPECT_EQ(read_file(c + "/DLIB3.VSL"), "library");
}

TEST_F(StreamsFixture, NewFileIsNamedInCapitalsWithTheUsualMode) {
  ASSERT_TRUE(write_whole("C:\\dlib12.vsl", "library bytes"));
  // Exactly one name may be there: the capital form, with neither the spelling as given nor a
  // temporary file beside it.
  EXPECT_EQ(directory_names(c), std::vector<std::string>{"DLIB12.VSL"});
  EXPECT_EQ(read_file(c + "/DLIB12.VSL"), "library bytes");
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat((c + "/DLIB12.VSL").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
}

// The DOS name matches the host name whatever its case, and the replacement goes under the name
// that was found. A second file INDEX.VSL beside Index.vsl would make the DOS name ambiguous.
TEST_F(StreamsFixture, ReplacedFileKeepsItsHostNameAndMode) {
  write_file(c + "/Index.vsl", "old index");
  // 0640 is a mode that a new file would not get with the mask 022, so it shows that the mode was
  // taken from the old file.
  ASSERT_EQ(::chmod((c + "/Index.vsl").c_str(), 0640), 0);
  ASSERT_TRUE(write_whole("C:\\INDEX.VSL", "new index bytes"));
  EXPECT_EQ(directory_names(c), std::vector<std::string>{"Index.vsl"});
  EXPECT_EQ(read_file(c + "/Index.vsl"), "new index bytes");
  struct stat info {};
  ASSERT_EQ(::stat((c + "/Index.vsl").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Host files that refuse every change of owner, as the host refuses it to a runner who is not
// root.
struct OwnerRefusingFiles : FailingFiles {
  // The refusal is reported as the host call does it, with -1 and errno set to EPERM. The close
  // has to accept this one and go on with the file belonging to the runner.
  int set_owner(FileHandle, unsigned, unsigned) override {
    errno = EPERM;
    return -1;
  }
};

// The new file takes over the old owner, group and ordinary permission bits, but not setuid,
// setgid or sticky: 04755 becomes 0755 and 03775 becomes 0775. Where the owner is refused, the
// file stays with the runner, who is root here, hence 0 and 0.
TEST_F(StreamsFixture, AReplacedFileKeepsItsOwnerButNeverAPrivilege) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can plant files of another owner";
  struct Case {
    const char* name;
    unsigned old_mode;
    unsigned old_owner;
    unsigned old_group;
    bool owner_refused;  // the host refuses the change of owner
    unsigned mode;       // what the new file has
    unsigned owner;
    unsigned group;
  } cases[] = {
      {"a setuid file of another user", 04755, 65534, 65534, false, 0755, 65534, 65534},
      {"setgid and sticky", 03775, 65534, 0, false, 0775, 65534, 0},
      {"the product user's group-writable index", 0664, 1000, 1000, false, 0664, 1000, 1000},
      {"a root-owned file", 0640, 0, 0, false, 0640, 0, 0},
      {"a host that refuses the owner", 04755, 65534, 65534, true, 0755, 0, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string path = c + "/DLIB106.VSL";
    write_file(path, "planted");
    ASSERT_EQ(::chown(path.c_str(), test.old_owner, test.old_group), 0);
    // The mode is set after the owner because a change of owner can clear the setuid and setgid
    // bits, and the case would then start without them.
    ASSERT_EQ(::chmod(path.c_str(), test.old_mode), 0);
    // Both sets of host files are declared before the drives and the stream that use them, so they
    // outlive both.
    OwnerRefusingFiles refusing;
    FailingFiles plain;
    HostFiles& files = test.owner_refused ? static_cast<HostFiles&>(refusing) : plain;
    DosDrives fresh(files, drive_map({{'C', c}}), c);
    StreamPointer stream = open_dos_stream(fresh, "C:\\DLIB106.VSL", "wb");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(write_stream(*stream, "library", 1, 7), 7u);
    ASSERT_TRUE(close_stream(stream));
    EXPECT_EQ(read_file(path), "library");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask 07777 keeps the three special bits in the comparison; 0777 would hide a setuid bit
    // that was carried over.
    EXPECT_EQ(info.st_mode & 07777, test.mode);
    EXPECT_EQ(info.st_uid, test.owner);
    EXPECT_EQ(info.st_gid, test.group);
  }
}

// Unlike a host that refuses with EPERM, a change of owner that fails through the seam fails the
// close. The old file then keeps its name and bytes, and the temporary file goes.
TEST_F(StreamsFixture, AFailedChangeOfOwnerLeavesTheOldFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can plant files of another owner";
  const std::string path = c + "/INDEX.VSL";
  write_file(path, "old index");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  StreamPointer stream = open_dos_stream(drives(), "C:\\INDEX.VSL", "wb");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(write_stream(*stream, "new index", 1, 9), 9u);
  // The failure is switched on after the write, so it can only strike in the close, where the
  // owner is set.
  files().fail_every(FileCall::SetOwner);
  EXPECT_FALSE(close_stream(stream));
  EXPECT_EQ(read_file(path), "old index");
  EXPECT_EQ(directory_names(c), std::vector<std::string>{"INDEX.VSL"});
}

TEST_F(StreamsFixture, WrittenFileGetsItsTimeToTheNanosecond) {
  // The odd nanoseconds would be lost if the time passed through whole seconds or the two-second
  // steps of a FAT time.
  const FileTime time{800000000, 123456789};
  ASSERT_TRUE(write_whole("C:\\DLIB1.VSL", "bytes", time));
  struct stat info {};
  ASSERT_EQ(::stat((c + "/DLIB1.VSL").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 800000000);
  EXPECT_EQ(info.st_mtim.tv_nsec, 123456789);
  DosHandle handle = open_dos_handle(drives(), "C:\\dlib1.vsl", 0);
  ASSERT_TRUE(handle.is_open());
  FileTime read_back;
  // The time is read back through a plain handle as well, so both directions are shown to keep the
  // nanoseconds.
  EXPECT_TRUE(handle_time(drives(), handle, read_back));
  EXPECT_EQ(read_back, time);
  close_dos_handle(drives(), handle);
}

TEST_F(StreamsFixture, FatWordsLeaveAHostFileItsTimeToTheNanosecond) {
  // Words that name no date at all: a host file has no place for them, only for the time.
  StreamPointer stream = open_dos_stream(drives(), "C:\\DLIB2.VSL", "wb");
  ASSERT_TRUE(stream);
  ASSERT_EQ(write_stream(*stream, "bytes", 1, 5), 5u);
  // The time is set first and the stamp after it, so a stamp that replaced the time would show.
  set_stream_time(*stream, FileTime{800000000, 123456789});
  set_stream_stamp(*stream, FatStamp{0x0000, 0x0000});
  ASSERT_TRUE(close_stream(stream));
  struct stat info {};
  ASSERT_EQ(::stat((c + "/DLIB2.VSL").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 800000000);
  EXPECT_EQ(info.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(read_file(c + "/DLIB2.VSL"), "bytes");
}

// Written bytes gather in a temporary file, and the name changes hands only in the close. Until
// then readers see the old file whole, and giving up the stream needs nothing more than removing
// the temporary file.
TEST_F(StreamsFixture, OldFileStaysUntilTheWrittenOneIsClosed) {
  write_file(c + "/INDEX.VSL", "old index");
  StreamPointer stream = open_dos_stream(drives(), "C:\\INDEX.VSL", "wb");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(write_stream(*stream, "new", 1, 3), 3u);
  EXPECT_EQ(read_file(c + "/INDEX.VSL"), "old index");
  discard_stream(stream);
  EXPECT_EQ(read_file(c + "/INDEX.VSL"), "old index");
  EXPECT_EQ(directory_names(c), std::vector<std::string>{"INDEX.VSL"});
  // A stream dropped without closing is discarded too.
  {
    // The inner block ends the life of the stream with neither a close nor a discard, so its
    // destruction alone must clean up.
    StreamPointer dropped = open_dos_stream(drives(), "C:\\INDEX.VSL", "wb");
    ASSERT_NE(dropped, nullptr);
    write_stream(*dropped, "new", 1, 3);
  }
  EXPECT_EQ(read_file(c + "/INDEX.VSL"), "old index");
  EXPECT_EQ(directory_names(c), std::vector<std::string>{"INDEX.VSL"});
}

TEST_F(StreamsFixture, WriteThatFailsHalfWayLeavesTheOldFile) {
  // The length is given so that all eleven bytes, the pair and the end mark included, are compared
  // afterwards.
  const std::string old_bytes("old\r\nindex\x1a", 11);
  write_file(c + "/INDEX.VSL", old_bytes);
  StreamPointer stream = open_dos_stream(drives(), "C:\\INDEX.VSL", "wb");
  ASSERT_NE(stream, nullptr);
  const std::string data(100, 'n');
  ASSERT_EQ(write_stream(*stream, data.data(), 1, 50), 50u);
  // The disk fills up: the host takes 7 bytes of the next piece, then refuses.
  files().short_write_bytes(7);
  // The count starts here and not with the program, since opening the stream has already made host
  // calls.
  files().fail_call(1);
  // Ten elements of 4 bytes are asked for and 7 bytes are taken: 7 / 4 gives one whole element,
  // and the other 3 bytes are not reported.
  EXPECT_EQ(write_stream(*stream, data.data(), 4, 10), 1u);  // 7 bytes: one whole element
  EXPECT_TRUE(stream->error());
  // The write error sticks to the stream, so the close reports failure and drops the temporary
  // file instead of putting an incomplete one in place.
  EXPECT_FALSE(close_stream(stream));
  EXPECT_EQ(read_file(c + "/INDEX.VSL"), old_bytes);
  EXPECT_EQ(directory_names(c), std::vector<std::string>{"INDEX.VSL"});
}

// Each case breaks one step of the close. Whichever step it is, the close must return false, the
// old bytes must stay under the name and no temporary file may remain.
TEST_F(StreamsFixture, FailedFlushOrRenameLeavesTheOldFile) {
  struct Case {
    const char* name;
    FileCall kind;
    bool held;  // the directory is held as a library directory: its files go through its handle
  };
  // A held directory is renamed in through its handle and others by path, which are different host
  // calls; each failure is therefore paired with the way that makes that call.
  const Case cases[] = {{"flush to disk", FileCall::Sync, false},
                        {"flush of a held directory's file", FileCall::Sync, true},
                        {"rename by path", FileCall::Rename, false},
                        {"rename in a held directory", FileCall::RenameAt, true},
                        {"time", FileCall::SetTime, false},
                        {"mode", FileCall::SetMode, true},
                        {"close", FileCall::Close, false}};
  int number = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A directory and a program for each case keep a hold or a failing call of one case from
    // reaching the next.
    const std::string drive = root / ("case" + std::to_string(number++));
    make_directory(drive);
    TestProgram fresh(drive_map({{'C', drive}}), drive);
    if (test.held) {
      ASSERT_EQ(fresh.drives->hold_library_directory("C:\\"), DirectoryLockResult::Held);
    }
    write_file(drive + "/INDEX.VSL", "old index");
    StreamPointer stream = open_dos_stream(*fresh.drives, "C:\\INDEX.VSL", "wb");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(write_stream(*stream, "new index", 1, 9), 9u);
    // Without a time to set, the case that fails this call would have nothing to strike.
    set_stream_time(*stream, FileTime{900000000, 0});
    // Set only now, so that the open and the write succeed and the failure falls into the close.
    fresh.files.fail_every(test.kind);
    EXPECT_FALSE(close_stream(stream));
    EXPECT_EQ(read_file(drive + "/INDEX.VSL"), "old index");
    EXPECT_EQ(directory_names(drive), std::vector<std::string>{"INDEX.VSL"});
  }
}

// The same replacement is run again and again, with host call 1 failing, then call 2 and so on.
// After every run the name must hold one of the two contents whole, with nothing else in the
// directory.
TEST_F(StreamsFixture, EveryFailingCallLeavesOldOrNewFileAndNoTemporary) {
  const std::string old_bytes = "the old index";
  // The new content differs from the old in length and in its letters, so a cut or mixed file
  // matches neither.
  const std::string new_bytes(70000, 'N');
  for (long n = 1;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    write_file(c + "/INDEX.VSL", old_bytes);
    // A new program in each round makes the host calls come in the same order, so that call n is
    // one step further than in the round before.
    TestProgram fresh(drive_map({{'C', c}}), c);
    fresh.files.fail_call(n);
    StreamPointer stream = open_dos_stream(*fresh.drives, "C:\\INDEX.VSL", "wb");
    bool ok = stream != nullptr;
    if (stream) {
      ok = write_stream(*stream, new_bytes.data(), 1, new_bytes.size()) == new_bytes.size();
      // A stream whose write fell short is closed too, since that is what removes its temporary
      // file.
      ok = close_stream(stream) && ok;
    }
    const std::string left = read_file(c + "/INDEX.VSL");
    EXPECT_EQ(directory_names(c), std::vector<std::string>{"INDEX.VSL"});
    if (ok) {
      EXPECT_EQ(left, new_bytes);
    } else {
      // A failure before the rename leaves the old file, and one after it can leave the new file
      // although the close reports failure. Both are whole and so allowed.
      EXPECT_TRUE(left == old_bytes || left == new_bytes);
    }
    // No call failed in this round, so n has passed the last call and each one before it has had
    // its turn. This undisturbed run must succeed.
    if (!fresh.files.failed()) {
      EXPECT_TRUE(ok);
      break;
    }
    // A bound for the loop, should the number of host calls grow with n or the seam go on failing.
    ASSERT_LT(n, 200);
  }
}

TEST_F(StreamsFixture, AWriteLeavesTheTemporaryFilesOfOtherRunsAlone) {
  // Another run may be writing this very file: only the directory's lock tells stale ones.
  write_file(c + "/.libgraft-4242-0.tmp", "being written by another run");
  StreamPointer stream = open_dos_stream(drives(), "C:\\DLIB1.VSL", "wb");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(write_stream(*stream, "x", 1, 1), 1u);
  ASSERT_TRUE(close_stream(stream));
  // The other run's file has the shape of a temporary name, yet a write into a directory that is
  // not held must not take it for its own.
  EXPECT_EQ(directory_names(c), (std::vector<std::string>{".libgraft-4242-0.tmp", "DLIB1.VSL"}));
  EXPECT_EQ(read_file(c + "/.libgraft-4242-0.tmp"), "being written by another run");
}

// Both temporary files exist at the same time in one directory. If they shared a name, the bytes
// of one stream would end up in the other's file.
TEST_F(StreamsFixture, TwoOpenWritesInOneDirectoryKeepTheirOwnTemporaries) {
  StreamPointer first = open_dos_stream(drives(), "C:\\ONE.VSL", "wb");
  StreamPointer second = open_dos_stream(drives(), "C:\\TWO.VSL", "wb");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  write_stream(*first, "one", 1, 3);
  write_stream(*second, "two", 1, 3);
  ASSERT_TRUE(close_stream(first));
  ASSERT_TRUE(close_stream(second));
  EXPECT_EQ(read_file(c + "/ONE.VSL"), "one");
  EXPECT_EQ(read_file(c + "/TWO.VSL"), "two");
  EXPECT_EQ(directory_names(c), (std::vector<std::string>{"ONE.VSL", "TWO.VSL"}));
}

// The streams are put in place one by one, and the first that fell short stops the rest. When the
// second fails, ONE.VSL is new, while THREE.VSL stays old although its own write was whole.
TEST_F(StreamsFixture, StreamsClosedTogetherArePutInPlaceInTheirOrder) {
  write_file(c + "/TWO.VSL", "old two");
  write_file(c + "/THREE.VSL", "old three");
  const char* paths[] = {"C:\\ONE.VSL", "C:\\TWO.VSL", "C:\\THREE.VSL"};
  // Three different times show that each file gets its own and not that of a neighbour.
  const FileTime times[] = {{810000000, 1}, {820000000, 2}, {830000000, 3}};
  struct Case {
    const char* name;
    int failing;  // the stream whose write falls short, or -1
  } cases[] = {{"all whole", -1}, {"the second falls short", 1}, {"the first falls short", 0}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TestProgram fresh(drive_map({{'C', c}}), c);
    std::vector<StreamPointer> streams;
    for (int i = 0; i < 3; ++i) {
      StreamPointer stream = open_dos_stream(*fresh.drives, paths[i], "wb");
      ASSERT_NE(stream, nullptr);
      const std::string bytes = std::string("new ") + std::to_string(i);
      if (i == test.failing) {
        // Of the five bytes of "new 1" the host takes two, so this stream alone carries a write
        // error into the common close.
        fresh.files.short_write_bytes(2);
        fresh.files.fail_call(1);
      }
      // The result is ignored on purpose: the failure has to be remembered by the stream and come
      // out of close_streams.
      write_stream(*stream, bytes.data(), 1, bytes.size());
      set_stream_time(*stream, times[i]);
      streams.push_back(std::move(stream));
    }
    // Nothing is in place before the streams are closed.
    EXPECT_FALSE(file_exists(c + "/ONE.VSL"));
    EXPECT_EQ(read_file(c + "/TWO.VSL"), "old two");

    EXPECT_EQ(close_streams(streams), test.failing < 0);

    // The list is emptied on failure as well, so the caller has no stream left to close or
    // discard.
    EXPECT_TRUE(streams.empty());
    const std::string names[] = {"ONE.VSL", "TWO.VSL", "THREE.VSL"};
    // ONE.VSL has no earlier content; its entry only keeps the indexes in step, and the branch for
    // index 0 checks that the file is absent instead.
    const std::string old_bytes[] = {"", "old two", "old three"};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(names[i]);
      const std::string path = c + "/" + names[i];
      if (test.failing < 0 || i < test.failing) {
        EXPECT_EQ(read_file(path), std::string("new ") + std::to_string(i));
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mtim.tv_sec, times[i].seconds);
        EXPECT_EQ(info.st_mtim.tv_nsec, times[i].nanoseconds);
      } else if (i == 0) {
        EXPECT_FALSE(file_exists(path));
      } else {
        EXPECT_EQ(read_file(path), old_bytes[i]);
      }
    }
    std::vector<std::string> expected = {"THREE.VSL", "TWO.VSL"};
    // ONE.VSL exists unless its own stream was the one that failed. It goes to the front because
    // the names are compared in sorted order.
    if (test.failing != 0) expected.insert(expected.begin(), "ONE.VSL");
    EXPECT_EQ(directory_names(c), expected) << "no temporary file is left";
    // The next case starts from the old files again.
    ::unlink((c + "/ONE.VSL").c_str());
    write_file(c + "/TWO.VSL", "old two");
    write_file(c + "/THREE.VSL", "old three");
  }
}

TEST_F(StreamsFixture, ManyOpenWritesEachCreateTheirTemporaryAtTheFirstTry) {
  // The streams stay open in this list, so the temporary files of all earlier rounds are still
  // there when the next is made.
  std::vector<StreamPointer> streams;
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    // Both kinds of open are added up, as a file may be opened by its path or through a directory
    // handle.
    const auto opens = [&] {
      return files().calls_of(FileCall::Open) + files().calls_of(FileCall::OpenAt);
    };
    const long opens_before = opens();
    const std::string path = "C:\\LIB" + std::to_string(i) + ".VSL";
    streams.push_back(open_dos_stream(drives(), path, "wb"));
    ASSERT_NE(streams.back(), nullptr);
    // A try at a name already taken would count as a further open. If each search began again at
    // the first number, the last of the 40 streams would need 40 tries.
    EXPECT_EQ(opens(), opens_before + 1) << "one open makes the temporary file";
  }
  ASSERT_TRUE(close_streams(streams));
  EXPECT_EQ(directory_names(c).size(), 40u);
}

TEST_F(StreamsFixture, TemporaryNamesAreNoDosNames) {
  struct Case {
    const char* name;
    bool temporary;
  };
  // The shape has to match in full: the leading dot, two numbers joined by a dash and .tmp at the
  // very end. A word in place of the numbers or anything after the ending makes it an ordinary
  // name.
  const Case cases[] = {{".libgraft-1-0.tmp", true},   {".libgraft-stale.tmp", false},
                        {"LIBGRAFT.TMP", false},       {".libgraft-", false},
                        {".libgraft-.tmp", false},     {"libgraft-1-0.tmp", false},
                        {".libgraft-1-0.tmp.x", false}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(is_temporary_name(test.name), test.temporary);
  }
}

TEST_F(StreamsFixture, APlainHandleIsClosedOnceWhetherClosedOrLetGo) {
  write_file(c + "/DLIB1.VSL", "library");
  // The first open also opens the drive directory's handle, which stays: count after it.
  { DosHandle first = open_dos_handle(drives(), "C:\\DLIB1.VSL", 0); }
  // Listing the directory opens a descriptor that may be counted too, but it is the same in every
  // call, so differences between two counts are exact.
  const auto open_descriptors = [] { return directory_names("/proc/self/fd").size(); };
  const std::size_t descriptors = open_descriptors();
  const long closes = files().calls_of(FileCall::Close);
  {
    DosHandle kept = open_dos_handle(drives(), "C:\\DLIB1.VSL", 0);
    ASSERT_TRUE(kept.is_open());
    DosHandle moved = std::move(kept);
    EXPECT_FALSE(kept.is_open());  // what a move leaves behind: no handle
    EXPECT_TRUE(moved.is_open());
    // One more descriptor and not two: the move hands the handle over and does not duplicate it.
    EXPECT_EQ(open_descriptors(), descriptors + 1);
  }
  EXPECT_EQ(open_descriptors(), descriptors);
  // Two objects were destroyed at the end of the block but only one close was made, because the
  // one moved from had nothing left to close.
  EXPECT_EQ(files().calls_of(FileCall::Close), closes + 1);

  DosHandle closed = open_dos_handle(drives(), "C:\\DLIB1.VSL", 0);
  ASSERT_TRUE(closed.is_open());
  close_dos_handle(drives(), closed);
  EXPECT_FALSE(closed.is_open());
  FileTime time;
  // Asking a closed handle for its time fails and leaves the number of closes as it is.
  EXPECT_FALSE(handle_time(drives(), closed, time));
  // One close came from the block above and one from the explicit call. A second close of the same
  // descriptor could hit a file that had since been given its number.
  EXPECT_EQ(files().calls_of(FileCall::Close), closes + 2);
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(StreamsFixture, HandleWithAccessTwoLeavesTheFileUnchanged) {
  const std::string bytes("library\x1a", 8);
  write_file(c + "/DLIB3.VSL", bytes);
  // Access 2 is the DOS code for reading and writing. It must open the file as it is, without
  // cutting it to nothing as a stream opened for writing would replace it.
  DosHandle handle = open_dos_handle(drives(), "C:\\DLIB3.VSL", 2);
  ASSERT_TRUE(handle.is_open());
  // The time is set on the host handle directly, and it is the only thing about the file that
  // changes.
  EXPECT_EQ(drives().files().set_time(handle.host(), FileTime{700000000, 5}), 0);
  close_dos_handle(drives(), handle);
  EXPECT_EQ(read_file(c + "/DLIB3.VSL"), bytes);
  struct stat info {};
  ASSERT_EQ(::stat((c + "/DLIB3.VSL").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 700000000);
  EXPECT_EQ(info.st_mtim.tv_nsec, 5);
  // Access 2 never creates a file.
  EXPECT_FALSE(open_dos_handle(drives(), "C:\\NEW.VSL", 2).is_open());
  EXPECT_FALSE(file_exists(c + "/NEW.VSL"));
}

}  // namespace

namespace {

// A file of distinct bytes, so that a read from the wrong place shows.
std::string numbered_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The factor 7 alone would repeat every 256 bytes, so the quotient by 251 is added to shift the
  // pattern. Offset 0 holds 0 while offset 4096 holds 16: 4096 * 7 is a multiple of 256, and 4096
  // / 251 is 16.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

}  // namespace

TEST_F(StreamsFixture, SmallReadsAndSeeksAreServedFromTheReadAhead) {
  const std::string bytes = numbered_bytes(20000);
  write_file(c + "/LIB.VSL", bytes);
  StreamPointer stream = open_dos_stream(drives(), "C:\\LIB.VSL", "rb");
  ASSERT_NE(stream, nullptr);
  // Positions as a library's record table gives them: forward, backward, far, near the end.
  const std::int64_t offsets[] = {0, 10, 4094, 3000, 4096, 12000, 11990, 19998, 100, 19999};
  for (std::int64_t offset : offsets) {
    SCOPED_TRACE(offset);
    ASSERT_TRUE(seek_stream(*stream, offset));
    unsigned char word[2] = {0, 0};
    // At offset 19998 the element ends exactly with the file and counts. At 19999 one byte is
    // left, which is no whole element, so the count is 0.
    const std::size_t expected_count = offset + 2 <= 20000 ? 1 : 0;
    EXPECT_EQ(read_stream(*stream, word, 2, 1), expected_count);
    if (expected_count == 1) {
      EXPECT_EQ(word[0], static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset)]));
      EXPECT_EQ(word[1], static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset) + 1]));
    }
  }
  // Records one after another, as a library lists its symbols: a 4096-byte stretch of them
  // costs one host read and no host seek.
  ASSERT_TRUE(seek_stream(*stream, 8192));
  // Counting starts after the seek to 8192, so whatever that long jump costs the host is not part
  // of the figures below.
  const long reads_before = files().calls_of(FileCall::Read);
  const long seeks_before = files().calls_of(FileCall::Seek);
  // The offsets run in steps of 10 from 8192 to 12282, which makes 410 seeks and reads. The last
  // one ends at 12283, still inside the 4096 bytes that one host read can bring.
  for (std::int64_t offset = 8192; offset < 8192 + 4096; offset += 10) {
    SCOPED_TRACE(offset);
    ASSERT_TRUE(seek_stream(*stream, offset));
    unsigned char word[2] = {0, 0};
    ASSERT_EQ(read_stream(*stream, word, 2, 1), 1u);
    EXPECT_EQ(word[0], static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset)]));
  }
  EXPECT_EQ(files().calls_of(FileCall::Read) - reads_before, 1);
  EXPECT_EQ(files().calls_of(FileCall::Seek) - seeks_before, 0);
  EXPECT_TRUE(close_stream(stream));
}

TEST_F(StreamsFixture, ALargeReadAfterSmallOnesDeliversEveryByteInOrder) {
  const std::string bytes = numbered_bytes(70000);
  write_file(c + "/INDEX.VSL", bytes);
  StreamPointer stream = open_dos_stream(drives(), "C:\\INDEX.VSL", "rb");
  ASSERT_NE(stream, nullptr);
  std::string delivered(70001, '\0');
  // Three bytes first, so that the large read starts at an odd place with data already read ahead.
  // Losing or repeating that data would shift everything after it.
  ASSERT_EQ(read_stream(*stream, delivered.data(), 1, 3), 3u);
  // 32000 elements of 2 bytes bring the position to 64003, still short of the end.
  ASSERT_EQ(read_stream(*stream, delivered.data() + 3, 2, 32000), 32000u);
  EXPECT_FALSE(stream->at_end());
  // Of 70000 bytes 5997 are left after 64003, so asking for 7000 falls short and meets the end.
  EXPECT_EQ(read_stream(*stream, delivered.data() + 64003, 1, 7000), 5997u);
  EXPECT_TRUE(stream->at_end());
  delivered.resize(70000);
  EXPECT_EQ(delivered, bytes);
  EXPECT_TRUE(close_stream(stream));
}

namespace {

// A held library directory is the one resolved when it was locked, whatever its path becomes:
// while the run holds C:\LIB, another user moves it aside and puts something else under its
// name. Reads, replacements, new files, stale temporary files and index removals all stay in
// the directory that was moved; nothing goes into what took its place.
TEST_F(StreamsFixture, AHeldLibraryDirectoryKeepsItsFilesWhenItsPathIsMadeToLeadElsewhere) {
  struct Case {
    const char* name;
    bool link;       // a link to another directory takes the name
    bool directory;  // a new directory takes the name
  };
  const Case cases[] = {
      {"a link to another directory under its name", true, false},
      {"another directory under its name", false, true},
      {"nothing under its name", false, false},
  };
  int number = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string base = c + "/CASE" + std::to_string(number);
    // The number moves on only here, after the host path has used it, so both paths name the same
    // case. The DOS path is in small letters while the host directory is LIB.
    const std::string dos = "C:\\CASE" + std::to_string(number++) + "\\lib";
    const std::string library = base + "/LIB";
    const std::string moved = base + "/MOVED";
    const std::string other = base + "/OTHER";
    write_file(library + "/OLD.TXT", "old");
    write_file(library + "/INDEX.VSL", "index");
    write_file(library + "/.libgraft-4242-0.tmp", "left by an ended run");
    // The other directory has files of the same names with different contents, so an access that
    // went to the wrong place shows in the bytes or in the listing.
    write_file(other + "/OLD.TXT", "decoy");
    write_file(other + "/.libgraft-4242-0.tmp", "not this run's directory");
    // The hold is taken before the directory is moved; from here on its files are reached through
    // the open handle, which stays with the directory when its name changes.
    ASSERT_EQ(drives().hold_library_directory(dos), DirectoryLockResult::Held);

    ASSERT_EQ(::rename(library.c_str(), moved.c_str()), 0);
    if (test.link) {
      ASSERT_EQ(::symlink(other.c_str(), library.c_str()), 0);
    }
    if (test.directory) make_directory(library);

    EXPECT_EQ(read_all_bytes((dos + "\\old.txt").c_str(), "rb"), "old");
    EXPECT_TRUE(write_whole((dos + "\\OLD.TXT").c_str(), "replaced"));
    EXPECT_TRUE(write_whole((dos + "\\NEW.TXT").c_str(), "new"));
    // The temporary file left in the held directory goes, while the one of the same name in the
    // other directory must stay, even when the path now leads there.
    drives().held().remove_stale_temporaries();
    DosLocation index;
    ASSERT_TRUE(drives().paths().locate_existing(dos + "\\INDEX.VSL", index));
    // For a held directory the location carries an open directory handle, and the name in it is to
    // be used relative to that handle and not to a path.
    ASSERT_TRUE(index.directory_handle.is_open());
    EXPECT_EQ(files().remove_at(index.directory_handle, index.name), 0);

    // What remains shows every step at once: the replaced and the new file are here, and the index
    // and the stale temporary file are gone.
    EXPECT_EQ(directory_names(moved), (std::vector<std::string>{"NEW.TXT", "OLD.TXT"}));
    EXPECT_EQ(read_file(moved + "/OLD.TXT"), "replaced");
    EXPECT_EQ(read_file(moved + "/NEW.TXT"), "new");
    EXPECT_EQ(directory_names(other),
              (std::vector<std::string>{".libgraft-4242-0.tmp", "OLD.TXT"}));
    EXPECT_EQ(read_file(other + "/OLD.TXT"), "decoy");
    if (test.directory) {
      // The directory that took the name must have received nothing, neither a new file nor a
      // temporary one.
      EXPECT_EQ(directory_names(library), std::vector<std::string>{});
    }
  }
}

// A directory that is not held is looked up by its path at every access, as any directory of
// a drive is.
TEST_F(StreamsFixture, ADirectoryThatIsNotHeldIsFollowedByItsPath) {
  write_file(c + "/LIB/OLD.TXT", "old");
  write_file(c + "/OTHER/OLD.TXT", "other");
  ASSERT_EQ(::rename((c + "/LIB").c_str(), (c + "/MOVED").c_str()), 0);
  ASSERT_EQ(::symlink((c + "/OTHER").c_str(), (c + "/LIB").c_str()), 0);
  // Without a hold the path is resolved at the time of the access, so the link that was put under
  // the name is followed.
  EXPECT_EQ(read_all_bytes("C:\\LIB\\OLD.TXT", "rb"), "other");
  DosLocation location;
  ASSERT_TRUE(drives().paths().locate_existing("C:\\LIB\\OLD.TXT", location));
  // No open handle in the location tells the caller that this directory has to be reached by its
  // path.
  EXPECT_FALSE(location.directory_handle.is_open());
}

}  // namespace

namespace {

// Whether this process has the host directory open.
bool held_open(const std::string& directory) {
  std::error_code error;
  // Each entry is a link that shows where an open descriptor leads now. After a rename it shows
  // the new path, so a held directory has to be asked for under its present name.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    // An entry that cannot be read gives an empty path, which matches no directory and is passed
    // over.
    if (std::filesystem::read_symlink(entry.path(), unreadable).string() == directory) return true;
  }
  return false;
}

// A drive directory is looked up once for each diskette: a directory put under its name while
// the diskette is in use is not read, the directory that is there at the next insert prompt is,
// and the one taken out is no longer held open (a mount on it can go).
TEST_F(StreamsFixture, ADriveDirectoryIsLookedUpOnceForEachDiskette) {
  const std::string a = root / "a";
  const std::string aside = root / "aside";
  write_file(a + "/LIBGRAFT.DAT", "first");
  TestProgram fresh(drive_map({{'A', a}, {'C', c}}), c);
  DosDrives& drives = *fresh.drives;
  // Each call opens the file anew, so an old content seen later comes from the held directory and
  // not from a stream left open.
  const auto read_manifest = [&] {
    StreamPointer stream = open_dos_stream(drives, "A:\\LIBGRAFT.DAT", "rb");
    if (!stream) return std::string("<missing>");
    std::string bytes(20, '\0');
    // The buffer is longer than the contents used here and is cut to the number of bytes that
    // arrived.
    bytes.resize(read_stream(*stream, bytes.data(), 1, bytes.size()));
    return bytes;
  };
  EXPECT_EQ(read_manifest(), "first");

  ASSERT_EQ(::rename(a.c_str(), aside.c_str()), 0);
  write_file(a + "/LIBGRAFT.DAT", "second");
  // A new directory with a new file now has the name, yet the drive still reads from the one it
  // looked up first.
  EXPECT_EQ(read_manifest(), "first");
  EXPECT_TRUE(held_open(aside));

  drives.stacks().insert_next_diskette(0);
  // The old directory is let go at the prompt itself, before anything is read from the next
  // diskette.
  EXPECT_FALSE(held_open(aside));
  EXPECT_EQ(read_manifest(), "second");

  // A drive whose directory is gone has no diskette, whatever was held before.
  std::filesystem::remove_all(a);
  // No insert prompt comes between the removal and this read, so the drive has to find the loss by
  // itself.
  EXPECT_EQ(read_manifest(), "<missing>");
}

}  // namespace
