// The host layer's disks served over NBD: a qemu-nbd started on an image of an emulator's format
// (read and written, or read only without QEMU's lock), a server named by its URI, the server's
// process, and the layer that holds a dry run's writes over them. The images are made with
// qemu-img and read back with qemu-img convert alone.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator_images.h"
#include "fat_images.h"
#include "platform/deferred_endings.h"
#include "platform/held_files.h"
#include "platform/host_files.h"
#include "program_run.h"
#include "test_support.h"

namespace ei = emulator_images;

namespace {

using fat_images::run;
using fat_images::shell_quoted;

constexpr std::size_t ImageBytes = std::size_t{12} << 20;

// A raw image of a pattern, and the same converted into a format (qcow2 unless said).
struct Images {
  TempDir dir;
  const ei::Format& format;
  std::string raw = dir / "disk.img";
  std::string qcow2;
  std::string bytes = pattern(ImageBytes, 5);
  explicit Images(const ei::Format& in = ei::Qcow2)
      : format(in), qcow2(dir / (std::string("disk") + in.suffix)) {
    write_file(raw, bytes);
    EXPECT_TRUE(ei::convert_from_raw(raw, qcow2, format));
  }
  /// The bytes the image holds now, converted back to raw by qemu-img.
  std::string served_bytes() {
    const std::string out = dir / "seen.img";
    ::unlink(out.c_str());
    if (!ei::convert_to_raw(qcow2, format, out)) return "<not convertible>";
    return read_file(out);
  }
};

// Fields of /proc/PID/stat after the command's name: [0] the state, [1] the parent, [3] the
// session.
std::vector<std::string> stat_fields(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(file, line);
  const std::size_t close = line.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  while (rest >> field) fields.push_back(field);
  return fields;
}

TEST(ServedDisks, AnImageIsReadWrittenAndFlushedThroughQemuNbdWhichEndsWithTheHandle) {
  // qcow2 takes requests at any byte; VHDX only in whole sectors, which the layer reads around.
  for (const ei::Format* format : {&ei::Qcow2, &ei::Vhdx}) {
    SCOPED_TRACE(format->name);
    Images images(*format);
    RealFiles files;
    const DiskHandle disk = files.serve_image(images.qcow2, format->qemu, true);
    ASSERT_TRUE(disk.is_open()) << files.disk_failure();
    EXPECT_EQ(files.disk_size(disk), static_cast<std::int64_t>(ImageBytes));

    // A read larger than one NBD request, and one at an odd place.
    std::string read(9u << 20, '\0');
    ASSERT_EQ(files.disk_read(disk, 1 << 20, read.data(), read.size()), 0) << files.disk_failure();
    EXPECT_TRUE(read == images.bytes.substr(1 << 20, read.size()));
    std::string small(777, '\0');
    ASSERT_EQ(files.disk_read(disk, 4097, small.data(), small.size()), 0) << files.disk_failure();
    EXPECT_EQ(small, images.bytes.substr(4097, 777));
    // Beyond the end, nothing is read.
    EXPECT_EQ(files.disk_read(disk, ImageBytes - 100, small.data(), small.size()), -1);

    // Writes at odd places, one within a sector, one across several.
    const std::string written = pattern(5000, 9);
    ASSERT_EQ(files.disk_write(disk, (2 << 20) + 100, written.data(), written.size()), 0)
        << files.disk_failure();
    // A flush sent ahead, while more is written: the flush after it still covers every write.
    ASSERT_EQ(files.disk_flush_ahead(disk), 0) << files.disk_failure();
    ASSERT_EQ(files.disk_write(disk, 3 * 4096 + 7, written.data(), 3), 0) << files.disk_failure();
    ASSERT_EQ(files.disk_flush(disk), 0);

    // The server: qemu-nbd, a child of this process, in a session of its own.
    const int server = files.disk_server(disk);
    ASSERT_GT(server, 0);
    EXPECT_EQ(read_file("/proc/" + std::to_string(server) + "/comm"), "qemu-nbd\n");
    const std::vector<std::string> fields = stat_fields(server);
    ASSERT_GE(fields.size(), 4u);
    EXPECT_EQ(fields[1], std::to_string(::getpid()));
    EXPECT_EQ(fields[3], std::to_string(server)) << "not in a session of its own";

    EXPECT_EQ(files.close_disk(disk), 0);
    EXPECT_EQ(ei::servers_naming(images.dir.path), std::vector<int>()) << "the server outlived it";
    EXPECT_EQ(files.disk_read(disk, 0, small.data(), 1), -1);
    std::string expected = images.bytes;
    expected.replace((2 << 20) + 100, written.size(), written);
    expected.replace(3 * 4096 + 7, 3, written.substr(0, 3));
    EXPECT_TRUE(images.served_bytes() == expected) << "the image does not hold the writes";
    const ei::Check checked = ei::check(images.qcow2, *format);
    EXPECT_TRUE(checked.clean) << checked.text;
  }
}

TEST(ServedDisks, NoOtherProgramCanReachTheServerNorTheTerminalThroughIt) {
  Images images;
  TempDir temporary;
  VariableForRuns tmpdir("TMPDIR", temporary.path);
  // Socket activation of the caller's own would be passed on to the server as its own.
  VariableForRuns listen_fds("LISTEN_FDS", "7");
  RealFiles files;
  DiskHandle disk;
  {
    // Started while the signals that end the program are held back (a change under way): the
    // server holds none back.
    DeferredEndings held;
    disk = files.serve_image(images.qcow2, "qcow2", true);
  }
  ASSERT_TRUE(disk.is_open()) << files.disk_failure();
  const int server = files.disk_server(disk);
  ASSERT_GT(server, 0);
  const std::string status = read_file("/proc/" + std::to_string(server) + "/status");
  const std::size_t blocked = status.find("\nSigBlk:\t");
  ASSERT_NE(blocked, std::string::npos) << status;
  const unsigned long long mask = std::stoull(status.substr(blocked + 9, 16), nullptr, 16);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    EXPECT_EQ(mask & (1ull << (signal - 1)), 0u) << "the server holds back signal " << signal;
  // The socket's name was gone before the server started: nothing is left to connect to, in
  // TMPDIR or anywhere (the kernel lists the name the socket was bound to; no file has it).
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path))
      << "a name of the server's socket is left in TMPDIR";
  const std::string fd = "/proc/" + std::to_string(server) + "/fd/";
  char target[256] = {};
  const ssize_t linked = ::readlink((fd + "3").c_str(), target, sizeof target - 1);
  ASSERT_GT(linked, 0);
  const std::string socket(target, static_cast<std::size_t>(linked));
  ASSERT_EQ(socket.rfind("socket:[", 0), 0u) << socket;
  const std::string inode = socket.substr(8, socket.size() - 9);
  std::istringstream sockets(read_file("/proc/net/unix"));
  bool listed = false;
  for (std::string line; std::getline(sockets, line);) {
    std::istringstream fields(line);
    std::vector<std::string> field;
    for (std::string one; fields >> one;) field.push_back(one);
    if (field.size() < 7 || field[6] != inode) continue;
    listed = true;
    if (field.size() > 7) {
      EXPECT_FALSE(std::filesystem::exists(field[7]))
          << "the server's socket is reachable: " << line;
    }
  }
  EXPECT_TRUE(listed) << "the server's descriptor 3 is not a Unix socket";
  for (const char* descriptor : {"0", "1"}) {
    const ssize_t got = ::readlink((fd + descriptor).c_str(), target, sizeof target - 1);
    ASSERT_GT(got, 0) << descriptor;
    EXPECT_EQ(std::string(target, static_cast<std::size_t>(got)), "/dev/null") << descriptor;
  }
  std::string environment = read_file("/proc/" + std::to_string(server) + "/environ");
  for (char& c : environment)
    if (c == '\0') c = '\n';
  EXPECT_NE(environment.find("\nLISTEN_FDS=1\n"), std::string::npos);
  EXPECT_NE(environment.find("\nLISTEN_PID=" + std::to_string(server) + "\n"), std::string::npos);
  EXPECT_EQ(environment.find("LISTEN_FDS=7"), std::string::npos);
  EXPECT_EQ(files.close_disk(disk), 0);
  EXPECT_EQ(ei::servers_naming(images.dir.path), std::vector<int>());

  // A TMPDIR that cannot be written (or does not exist) gives way to /tmp.
  VariableForRuns missing("TMPDIR", temporary / "missing");
  const DiskHandle again = files.serve_image(images.qcow2, "qcow2", true);
  EXPECT_TRUE(again.is_open()) << files.disk_failure();
  EXPECT_EQ(files.close_disk(again), 0);
}

TEST(ServedDisks, AnImageThatAnEmulatorHoldsIsReadOnlyWithoutTheLockAndNeverWritten) {
  Images images;
  ei::EmulatorHolding emulator(images.qcow2, ei::Qcow2, images.dir / "qemu-io.txt");
  ASSERT_GT(emulator.pid, 0) << emulator.why;
  RealFiles files;
  const DiskHandle written = files.serve_image(images.qcow2, "qcow2", true);
  EXPECT_FALSE(written.is_open());
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_NE(files.disk_failure().find("lock"), std::string::npos) << files.disk_failure();

  const DiskHandle read_only = files.serve_image(images.qcow2, "qcow2", false);
  ASSERT_TRUE(read_only.is_open()) << files.disk_failure();
  std::string head(512, '\0');
  ASSERT_EQ(files.disk_read(read_only, 0, head.data(), head.size()), 0);
  EXPECT_EQ(head, images.bytes.substr(0, 512));
  EXPECT_EQ(files.disk_write(read_only, 0, head.data(), head.size()), -1);
  EXPECT_EQ(files.close_disk(read_only), 0);
}

TEST(ServedDisks, AServerThatCannotUseIoUringIsStartedAgainWithoutIt) {
  Images images;
  // A qemu-nbd in front of the real one that refuses io_uring as a kernel without it makes
  // qemu-nbd refuse it, and otherwise becomes the real one.
  const std::string tools = images.dir / "tools";
  make_directory(tools);
  write_file(tools + "/qemu-nbd",
             "#!/bin/sh\n"
             "case \"$*\" in *--aio=io_uring*)\n"
             "  echo \"qemu-nbd: Failed to blk_new_open: Unable to use io_uring: failed to init "
             "linux io_uring ring: Function not implemented\" >&2; exit 1;;\n"
             "esac\n"
             "exec \"$(PATH=/usr/bin:/bin command -v qemu-nbd)\" \"$@\"\n");
  ASSERT_TRUE(run("chmod +x " + shell_quoted(tools + "/qemu-nbd")));
  RealFiles files;
  DiskHandle disk;
  {
    VariableForRuns path("PATH", tools + ":" + std::getenv("PATH"));
    disk = files.serve_image(images.qcow2, "qcow2", true);
  }
  ASSERT_TRUE(disk.is_open()) << files.disk_failure();
  std::string head(512, '\0');
  ASSERT_EQ(files.disk_read(disk, 0, head.data(), head.size()), 0);
  EXPECT_EQ(head, images.bytes.substr(0, 512));
  EXPECT_EQ(read_file("/proc/" + std::to_string(files.disk_server(disk)) + "/comm"), "qemu-nbd\n");
  EXPECT_EQ(files.close_disk(disk), 0);
}

TEST(ServedDisks, WithoutQemuNbdOnThePathNoServerStarts) {
  Images images;
  RealFiles files;
  DiskHandle disk;
  {
    VariableForRuns path("PATH", images.dir.path);
    disk = files.serve_image(images.qcow2, "qcow2", true);
  }
  EXPECT_FALSE(disk.is_open());
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(files.disk_failure(), "qemu-nbd is not installed");
}

TEST(ServedDisks, ADiskOnAServerIsReachedByItsUri) {
  Images images;
  const std::string socket = images.dir / "nbd.sock";
  const std::string written = pattern(3000, 11);
  {
    ei::SocketServer server(ei::SocketServer::qemu_nbd(images.raw, socket), socket);
    ASSERT_TRUE(server.ready());
    RealFiles files;
    const DiskHandle disk = files.connect_disk(server.uri(), true);
    ASSERT_TRUE(disk.is_open()) << files.disk_failure();
    EXPECT_EQ(files.disk_server(disk), 0) << "a server the layer did not start";
    EXPECT_EQ(files.disk_size(disk), static_cast<std::int64_t>(ImageBytes));
    std::string read(4096, '\0');
    ASSERT_EQ(files.disk_read(disk, 8192, read.data(), read.size()), 0);
    EXPECT_EQ(read, images.bytes.substr(8192, 4096));
    ASSERT_EQ(files.disk_write(disk, 12345, written.data(), written.size()), 0);
    ASSERT_EQ(files.disk_flush(disk), 0);
    EXPECT_EQ(files.close_disk(disk), 0);
  }
  std::string expected = images.bytes;
  expected.replace(12345, written.size(), written);
  EXPECT_TRUE(read_file(images.raw) == expected) << "the disk does not hold the write";
}

TEST(ServedDisks, ADiskThatTheServerServesReadOnlyIsNotOpenedForWriting) {
  Images images;
  const std::string socket = images.dir / "nbd.sock";
  ei::SocketServer server(ei::SocketServer::qemu_nbd(images.raw, socket, true), socket);
  ASSERT_TRUE(server.ready());
  RealFiles files;
  EXPECT_FALSE(files.connect_disk(server.uri(), true).is_open());
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(files.disk_failure(), "the server serves the disk read only");
  const DiskHandle disk = files.connect_disk(server.uri(), false);
  ASSERT_TRUE(disk.is_open()) << files.disk_failure();
  EXPECT_EQ(files.close_disk(disk), 0);

  EXPECT_FALSE(
      files.connect_disk("nbd+unix:///?socket=" + images.dir / "none.sock", false).is_open());
  EXPECT_NE(files.disk_failure(), "");
}

TEST(ServedDisks, AWriteTheServerRefusesFailsTheNextFlushAndEveryReadBeforeIt) {
  // Writes are sent without waiting for their answers: a refused one must still be said.
  TempDir dir;
  const std::string socket = dir / "nbd.sock";
  ei::SocketServer server("nbdkit --foreground --unix " + shell_quoted(socket) +
                              " --filter=error memory 16M error=EIO error-pwrite-rate=100%",
                          socket);
  ASSERT_TRUE(server.ready());
  RealFiles files;
  const DiskHandle disk = files.connect_disk(server.uri(), true);
  ASSERT_TRUE(disk.is_open()) << files.disk_failure();
  const std::string written = pattern(4096, 2);
  EXPECT_EQ(files.disk_write(disk, 8192, written.data(), written.size()), 0) << "sent";
  // A read of the same bytes waits for the write's answer, and fails with it; so does every
  // read and write after it, until a flush has said it.
  std::string read(512, '\0');
  EXPECT_EQ(files.disk_read(disk, 8192, read.data(), read.size()), -1);
  EXPECT_EQ(files.disk_read(disk, 0, read.data(), read.size()), -1);
  EXPECT_EQ(files.disk_write(disk, 0, written.data(), 512), -1);
  EXPECT_EQ(files.disk_flush(disk), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_NE(files.disk_failure().find("a write was refused"), std::string::npos)
      << files.disk_failure();
  // Once a flush has said it, the disk is read again.
  EXPECT_EQ(files.disk_flush(disk), 0);
  EXPECT_EQ(files.disk_read(disk, 0, read.data(), read.size()), 0);
  EXPECT_EQ(read, std::string(512, '\0'));
  EXPECT_EQ(files.close_disk(disk), 0);
}

TEST(ServedDisks, TheHeldLayerKeepsWritesToAServedDiskInMemory) {
  Images images;
  const std::string before = read_file(images.qcow2);
  RealFiles real;
  {
    HeldFiles files(real);
    const DiskHandle disk = files.serve_image(images.qcow2, "qcow2", true);
    ASSERT_TRUE(disk.is_open()) << files.disk_failure();
    // Writes across block edges and at the disk's end, read back through the layer.
    const std::string written = pattern(10000, 3);
    ASSERT_EQ(files.disk_write(disk, 4000, written.data(), written.size()), 0);
    ASSERT_EQ(files.disk_write(disk, ImageBytes - 10, written.data(), 10), 0);
    EXPECT_EQ(files.disk_write(disk, ImageBytes - 10, written.data(), 11), -1);
    ASSERT_EQ(files.disk_flush(disk), 0);
    std::string read(20000, '\0');
    ASSERT_EQ(files.disk_read(disk, 0, read.data(), read.size()), 0);
    std::string expected = images.bytes.substr(0, 20000);
    expected.replace(4000, written.size(), written);
    EXPECT_TRUE(read == expected);
    std::string tail(20, '\0');
    ASSERT_EQ(files.disk_read(disk, ImageBytes - 20, tail.data(), tail.size()), 0);
    EXPECT_EQ(tail, images.bytes.substr(ImageBytes - 20, 10) + written.substr(0, 10));
    EXPECT_GE(files.held_bytes(), 10000u);
    EXPECT_EQ(files.close_disk(disk), 0);
  }
  EXPECT_TRUE(read_file(images.qcow2) == before) << "the image changed";
  EXPECT_TRUE(images.served_bytes() == images.bytes);
}

}  // namespace
