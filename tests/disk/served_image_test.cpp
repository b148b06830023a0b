// Images in the emulators' own formats and disks on NBD servers as volumes: what their headers
// say, their FAT volumes read through qemu-nbd as the raw image's would be, the refusal when
// qemu-nbd is missing, the file names of their records, and the writer over them, with the
// qemu-nbd it started left out of the image's holders. The images are made with mkfs.fat,
// mcopy and qemu-img, and read back with qemu-img convert and mtools.

#include "disk/served_image.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "disk/fat/fat_volume.h"
#include "disk/fat/fat_writer.h"
#include "disk/image_kind.h"
#include "emulator_images.h"
#include "fat_images.h"
#include "fixed_disks.h"
#include "holding_process.h"
#include "pass_through_files.h"
#include "program_run.h"
#include "test_support.h"

namespace ei = emulator_images;
namespace fd = fixed_disks;

namespace {

// An even second, which a FAT time holds exactly.
constexpr std::int64_t FileSeconds = 1049522828;

// The whole bytes of a file of a volume, or "<missing>".
std::string read_whole(Volume& volume, const VolumePath& path) {
  std::unique_ptr<VolumeFile> file = volume.open_for_reading(path);
  if (!file) return "<missing>";
  std::string bytes(static_cast<std::size_t>(file->size()), '\0');
  if (file->read(bytes.data(), bytes.size()) != static_cast<long>(bytes.size())) return "<short>";
  return bytes;
}

TEST(ServedImage, EveryFormatIsReadAsItsRawImageIs) {
  TempDir dir;
  const std::string raw = dir / "diskette.img";
  const std::string library = fat_images::sample_bytes(100000, 4);
  ASSERT_TRUE(fat_images::make_image(raw, 1440, ""));
  ASSERT_TRUE(fat_images::put(raw, "DLIB7.VSL", library, FileSeconds));
  RealFiles files;
  const ImageIdentity plain = identify_image(files, raw);
  ASSERT_EQ(plain.kind, ImageKind::FatImage);
  EXPECT_EQ(plain.served, "");
  for (const ei::Format* format : ei::Formats) {
    SCOPED_TRACE(format->name);
    const std::string image = dir / (std::string("diskette") + format->suffix);
    ASSERT_TRUE(ei::convert_from_raw(raw, image, *format));
    const std::string before = read_file(image);
    const ImageIdentity identity = identify_image(files, image);
    ASSERT_EQ(identity.kind, ImageKind::FatImage) << identity.message;
    EXPECT_EQ(identity.served, format->qemu);
    EXPECT_EQ(identity.layout.type, plain.layout.type);
    EXPECT_EQ(identity.layout.total_sectors, plain.layout.total_sectors);
    EXPECT_EQ(identity.layout.cluster_count, plain.layout.cluster_count);
    EXPECT_EQ(identity.layout.media, plain.layout.media);
    FatVolume volume(files, image);
    ASSERT_EQ(volume.reread(), 0);
    EXPECT_TRUE(read_whole(volume, {"DLIB7.VSL"}) == library);
    FileStatus status;
    ASSERT_EQ(volume.status({"DLIB7.VSL"}, status), 0);
    EXPECT_EQ(status.modified.seconds, fat_images::local_seconds(2003, 4, 5, 6, 7, 8));
    EXPECT_TRUE(read_file(image) == before) << "reading changed the image";
  }
  EXPECT_EQ(ei::servers_left(dir.path), std::vector<int>());
}

TEST(ServedImage, AVmdkDescriptorWithAFlatExtentIsReadToo) {
  TempDir dir;
  const std::string raw = dir / "disk.img";
  ASSERT_TRUE(fd::make_disk(raw, fd::Fat16Mbr));
  ASSERT_TRUE(fd::put(raw, fd::Fat16Mbr, "NOTE.TXT", "written by mcopy"));
  const std::string image = dir / "disk.vmdk";
  ASSERT_TRUE(fat_images::run("qemu-img convert -f raw -O vmdk -o subformat=monolithicFlat " +
                              fat_images::shell_quoted(raw) + " " +
                              fat_images::shell_quoted(image)));
  RealFiles files;
  const ImageIdentity identity = identify_image(files, image);
  ASSERT_EQ(identity.kind, ImageKind::FatImage) << identity.message;
  EXPECT_EQ(identity.served, "vmdk");
  EXPECT_EQ(identity.layout.volume_start, std::int64_t{fd::Fat16Mbr.start} * 512);
  FatVolume volume(files, image, true);
  ASSERT_EQ(volume.reread(), 0);
  EXPECT_EQ(read_whole(volume, {"NOTE.TXT"}), "written by mcopy");
}

TEST(ServedImage, HeadersSayTheFormat) {
  auto head = [](std::initializer_list<std::pair<std::size_t, std::string>> parts) {
    std::string bytes(512, '\0');
    for (const auto& [at, text] : parts) bytes.replace(at, text.size(), text);
    return bytes;
  };
  const std::string be2("\0\0\0\2", 4), be3("\0\0\0\3", 4), be1("\0\0\0\1", 4), be4("\0\0\0\4", 4);
  struct Case {
    const char* name;
    std::string bytes;
    const char* format;  // nullptr: none of them
  };
  const Case cases[] = {
      {"qcow2 version 3", head({{0, "QFI\xFB"}, {4, be3}}), "qcow2"},
      {"qcow2 version 2", head({{0, "QFI\xFB"}, {4, be2}}), "qcow2"},
      {"QCOW version 1", head({{0, "QFI\xFB"}, {4, be1}}), nullptr},
      {"VMDK sparse extent", head({{0, "KDMV"}}), "vmdk"},
      {"VMDK descriptor", head({{0, "# Disk DescriptorFile\nversion=1\n"}}), "vmdk"},
      {"VDI", head({{0, "<<< Oracle VM VirtualBox Disk Image >>>\n"}, {64, "\x7F\x10\xDA\xBE"}}),
       "vdi"},
      {"VHDX", head({{0, "vhdxfile"}}), "vhdx"},
      {"dynamic VHD", head({{0, "conectix"}, {60, be3}}), "vpc"},
      {"fixed VHD footer at the start", head({{0, "conectix"}, {60, be2}}), nullptr},
      {"differencing VHD", head({{0, "conectix"}, {60, be4}}), nullptr},
      {"a raw diskette", head({{0, "\xEB\x3C\x90MSDOS5.0"}}), nullptr},
      {"cut short", std::string("QFI\xFB\0\0", 6), nullptr},
      {"empty", std::string(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EmulatorFormat* format =
        emulator_format(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
    if (c.format == nullptr) {
      EXPECT_EQ(format, nullptr) << format->qemu_name;
    } else {
      ASSERT_NE(format, nullptr);
      EXPECT_STREQ(format->qemu_name, c.format);
    }
  }
}

TEST(ServedImage, NbdUrisAreToldFromHostPaths) {
  struct Case {
    const char* path;
    bool uri;
  };
  const Case cases[] = {
      {"nbd://server/disk", true},
      {"nbd://server:10809/disk", true},
      {"nbds://server/disk", true},
      {"nbd+unix:///disk?socket=/run/s", true},
      {"nbds+unix:///?socket=/run/s", true},
      {"/home/user/nbd://disk", false},
      {"nbd:disk.img", false},
      {"NBD://server/disk", false},
      {"disk.qcow2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_nbd_uri(c.path), c.uri) << c.path;
}

TEST(ServedImage, AUriBecomesOneFileName) {
  struct Case {
    const char* uri;
    const char* name;
  };
  const Case cases[] = {
      {"nbd://server/disk", "nbd%3A%2F%2Fserver%2Fdisk"},
      {"nbd+unix:///c.img?socket=/run/n.sock",
       "nbd%2Bunix%3A%2F%2F%2Fc.img%3Fsocket%3D%2Frun%2Fn.sock"},
      {"nbd://h/a b~", "nbd%3A%2F%2Fh%2Fa%20b%7E"},
  };
  for (const Case& c : cases) EXPECT_EQ(uri_file_name(c.uri), c.name) << c.uri;
  // Long URIs are cut, and two that differ only at their ends still get names of their own.
  const std::string stem = "nbd://server/" + std::string(300, 'x');
  const std::string one = uri_file_name(stem + "1");
  const std::string two = uri_file_name(stem + "2");
  EXPECT_LE(one.size(), 160u);
  EXPECT_NE(one, two);
  EXPECT_EQ(one.find('/'), std::string::npos);
}

TEST(ServedImage, WithoutQemuNbdAnImageOfAnEmulatorsFormatSaysWhatToInstall) {
  TempDir dir;
  const std::string raw = dir / "diskette.img";
  ASSERT_TRUE(fat_images::make_image(raw, 1440, ""));
  const std::string image = dir / "diskette.vhdx";
  ASSERT_TRUE(ei::convert_from_raw(raw, image, ei::Vhdx));
  RealFiles files;
  ImageIdentity identity;
  {
    VariableForRuns path("PATH", dir.path);
    identity = identify_image(files, image);
  }
  EXPECT_EQ(identity.kind, ImageKind::ToolMissing);
  EXPECT_EQ(identity.message, image + " is a VHDX image: install qemu-utils to use it");
}

TEST(ServedImage, ADiskOnAServerIsAVolume) {
  TempDir dir;
  const std::string raw = dir / "disk.img";
  ASSERT_TRUE(fd::make_disk(raw, fd::Fat16Mbr));
  ASSERT_TRUE(fd::put(raw, fd::Fat16Mbr, "NOTE.TXT", "on the server"));
  const std::string socket = dir / "nbd.sock";
  ei::SocketServer server(ei::SocketServer::qemu_nbd(raw, socket), socket);
  ASSERT_TRUE(server.ready());
  RealFiles files;
  const ImageIdentity identity = identify_image(files, server.uri());
  ASSERT_EQ(identity.kind, ImageKind::FatImage) << identity.message;
  EXPECT_EQ(identity.served, "nbd");
  EXPECT_EQ(identity.layout.volume_start, std::int64_t{fd::Fat16Mbr.start} * 512);
  FatVolume volume(files, server.uri(), true);
  ASSERT_EQ(volume.reread(), 0);
  EXPECT_EQ(read_whole(volume, {"NOTE.TXT"}), "on the server");
  const ImageIdentity none = identify_image(files, "nbd+unix:///?socket=" + dir / "none.sock");
  EXPECT_EQ(none.kind, ImageKind::Unreadable);
  EXPECT_EQ(none.message.rfind("nbd+unix:///?socket=" + dir / "none.sock: ", 0), 0u)
      << none.message;
}

// A disk in memory as a server serves it: every request counted, writes refused when asked,
// and its bytes open to another program's change.
class MemoryServer : public PassThroughFiles {
 public:
  explicit MemoryServer(int process) : server(process) {}
  std::vector<unsigned char> bytes =
      std::vector<unsigned char>(64 * 1024 + 512);  // its last block short
  int requests = 0;
  bool refuse_writes = false;

  std::int64_t disk_size(DiskHandle) override { return static_cast<std::int64_t>(bytes.size()); }
  int disk_read(DiskHandle, std::int64_t offset, void* buffer, std::size_t size) override {
    ++requests;
    std::memcpy(buffer, bytes.data() + offset, size);
    return 0;
  }
  int disk_write(DiskHandle, std::int64_t offset, const void* buffer, std::size_t size) override {
    ++requests;
    if (refuse_writes) {
      errno = EIO;
      return -1;
    }
    std::memcpy(bytes.data() + offset, buffer, size);
    return 0;
  }
  int disk_flush(DiskHandle) override { return 0; }
  int close_disk(DiskHandle) override { return 0; }
  int disk_server(DiskHandle) override { return server; }

 private:
  int server;
};

// The sector at an offset as the image reads it.
std::string sector_at(ServedImage& image, std::int64_t offset) {
  std::string sector(512, '\0');
  EXPECT_EQ(image.read_at(offset, sector.data(), sector.size()), 0);
  return sector;
}

TEST(ServedImage, SmallReadsAreKeptOnlyWhereNoOneElseCanChangeTheDisk) {
  // The run's own qemu-nbd serves one client; for writing, it holds QEMU's lock on the image.
  struct Case {
    const char* what;
    int server;
    bool writable;
    bool kept;             // a sector read again is not asked for again
    bool kept_after_wait;  // nor after a wait, when another program may have changed it
  };
  const Case cases[] = {
      {"the run's own server, for writing", 4242, true, true, true},
      {"the run's own server, for reading", 4242, false, true, false},
      {"a server the run did not start", 0, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryServer server(c.server);
    ServedImage image(server, DiskHandle(1), c.writable);
    const std::string before(512, 'a');
    std::memset(server.bytes.data() + 4096, 'a', 512);
    EXPECT_EQ(sector_at(image, 4096), before);
    std::memset(server.bytes.data() + 4096, 'b', 512);  // another program
    const int asked = server.requests;
    EXPECT_EQ(sector_at(image, 4096), c.kept ? before : std::string(512, 'b'));
    EXPECT_EQ(server.requests - asked, c.kept ? 0 : 1);
    image.forget();
    EXPECT_EQ(sector_at(image, 4096), c.kept_after_wait ? before : std::string(512, 'b'));
  }
}

TEST(ServedImage, AKeptSectorHoldsWhatWasWrittenAndIsLetGoWhenAWriteFails) {
  MemoryServer server(4242);
  ServedImage image(server, DiskHandle(1), true);
  EXPECT_EQ(sector_at(image, 8192), std::string(512, '\0'));
  // Written through: the disk and the kept sector hold the same, and a read asks nothing.
  const std::string written(100, 'w');
  ASSERT_EQ(image.write_at(8192 + 10, written.data(), written.size()), 0);
  const int asked = server.requests;
  const std::string sector = sector_at(image, 8192);
  EXPECT_EQ(server.requests, asked);
  EXPECT_EQ(sector.substr(10, 100), written);
  EXPECT_EQ(sector, std::string(server.bytes.begin() + 8192, server.bytes.begin() + 8192 + 512));
  // A refused write leaves the disk's bytes unknown: they are asked for again.
  server.refuse_writes = true;
  EXPECT_EQ(image.write_at(8192, written.data(), written.size()), -1);
  std::memset(server.bytes.data() + 8192, 'd', 512);
  EXPECT_EQ(sector_at(image, 8192), std::string(512, 'd'));
  // The last block, shorter than the others, is read as far as the disk goes.
  std::memset(server.bytes.data() + server.bytes.size() - 512, 'e', 512);
  EXPECT_EQ(sector_at(image, static_cast<std::int64_t>(server.bytes.size()) - 512),
            std::string(512, 'e'));
}

TEST(ServedImage, DataWrittenUnderTheLockIsReadBackWithoutAskingTheServer) {
  // A library written and read back at once for linking, as a commit and the linking do it.
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "served for writing" : "served for reading");
    MemoryServer server(4242);
    ServedImage image(server, DiskHandle(1), writable);
    std::string library(40000, '\0');
    for (std::size_t n = 0; n < library.size(); ++n) library[n] = static_cast<char>(n * 7);
    // Two writes, as the clusters of one file may go in two runs.
    ASSERT_EQ(image.write_at(16384, library.data(), 30000), 0);
    ASSERT_EQ(image.write_at(16384 + 30000, library.data() + 30000, 10000), 0);
    std::memset(server.bytes.data() + 16384, 'x', library.size());  // seen only when asked
    std::string read(library.size(), '\0');
    const int asked = server.requests;
    ASSERT_EQ(image.read_at(16384, read.data(), read.size()), 0);
    EXPECT_EQ(read == library, writable);
    EXPECT_EQ(server.requests - asked, writable ? 0 : 1);
  }
  // What is written over part of the data is what a read gives after it.
  MemoryServer server(4242);
  ServedImage image(server, DiskHandle(1), true);
  const std::string first(32768, 'a');
  const std::string over(100, 'b');
  ASSERT_EQ(image.write_at(0, first.data(), first.size()), 0);
  ASSERT_EQ(image.write_at(20000, over.data(), over.size()), 0);
  std::string read(first.size(), '\0');
  ASSERT_EQ(image.read_at(0, read.data(), read.size()), 0);
  EXPECT_EQ(read.substr(19990, 10), std::string(10, 'a'));
  EXPECT_EQ(read.substr(20000, 100), over);
}

// A fixed disk in qcow2 with a file on it, and the raw image it was made from.
struct Qcow2Disk {
  TempDir dir;
  std::string raw = dir / "disk.img";
  std::string image = dir / "disk.qcow2";
  Qcow2Disk() {
    EXPECT_TRUE(fd::make_disk(raw, fd::Fat16Mbr));
    EXPECT_TRUE(fd::make_directory(raw, fd::Fat16Mbr, "VSLIB"));
    EXPECT_TRUE(fd::put(raw, fd::Fat16Mbr, "VSLIB/KEEP.BIN", "kept"));
    EXPECT_TRUE(ei::convert_from_raw(raw, image, ei::Qcow2));
  }
  /// The image converted back to raw by qemu-img, for mtools to read.
  std::string judged() {
    const std::string out = dir / "seen.img";
    ::unlink(out.c_str());
    EXPECT_TRUE(ei::convert_to_raw(image, ei::Qcow2, out));
    return out;
  }
};

TEST(ServedImage, TheWriterWritesIntoQcow2ThroughTheServerItLeavesOutOfTheHolders) {
  Qcow2Disk disk;
  RealFiles files;
  std::shared_ptr<ServedImage> served;
  std::string message;
  ASSERT_EQ(serve_disk(files, disk.image, true, served, message), ServeResult::Served) << message;
  ASSERT_GT(served->server_process(), 0);
  FatWriterSettings settings;
  settings.left_out.push_back(served->server_process());
  const std::string library = fat_images::sample_bytes(70000, 8);
  {
    FatWriter writer(files, disk.image, settings);
    ASSERT_EQ(writer.open(served), FatWriterOpen::Opened) << writer.message();
    served.reset();
    const FatWriter::Created created = writer.create_pending({"VSLIB"}, "dlib3.vsl");
    ASSERT_EQ(created.result, FatWrite::Done);
    ASSERT_EQ(writer.write(created.pending, library.data(), library.size()), FatWrite::Done);
    ASSERT_EQ(writer.commit(created.pending), FatWrite::Done);
    EXPECT_TRUE(writer.finish());
  }
  EXPECT_EQ(ei::servers_naming(disk.dir.path), std::vector<int>()) << "the server outlived it";
  EXPECT_FALSE(file_exists(disk.image + ".libgraft-inflight"));
  const ei::Check checked = ei::check(disk.image, ei::Qcow2);
  EXPECT_TRUE(checked.clean) << checked.text;
  const std::string raw = disk.judged();
  EXPECT_TRUE(fd::same_bytes(fd::get(raw, fd::Fat16Mbr, "VSLIB/DLIB3.VSL"), library));
  EXPECT_EQ(fd::get(raw, fd::Fat16Mbr, "VSLIB/KEEP.BIN"), "kept");
  const fd::Output sound = fd::fsck(raw, fd::Fat16Mbr);
  EXPECT_TRUE(sound.succeeded) << sound.text;
}

TEST(ServedImage, AnotherProgramHoldingTheImageStopsTheWriterButItsOwnServerDoesNot) {
  Qcow2Disk disk;
  RealFiles files;
  const std::string before = read_file(disk.image);
  // Without its server left out, the writer takes the server for another holder.
  {
    std::shared_ptr<ServedImage> served;
    std::string message;
    ASSERT_EQ(serve_disk(files, disk.image, true, served, message), ServeResult::Served);
    FatWriter writer(files, disk.image);
    EXPECT_EQ(writer.open(served), FatWriterOpen::HeldOpen);
    EXPECT_NE(writer.message().find("is open in qemu-nbd (process " +
                                    std::to_string(served->server_process()) + ")"),
              std::string::npos)
        << writer.message();
  }
  // A program that merely reads the file, as DOSBox would, is named.
  HoldingProcess holder(disk.image, HoldBy::Reading);
  ASSERT_GT(holder.pid, 0);
  std::shared_ptr<ServedImage> served;
  std::string message;
  ASSERT_EQ(serve_disk(files, disk.image, true, served, message), ServeResult::Served);
  FatWriterSettings settings;
  settings.left_out.push_back(served->server_process());
  FatWriter writer(files, disk.image, settings);
  EXPECT_EQ(writer.open(served), FatWriterOpen::HeldOpen);
  EXPECT_EQ(writer.message(), disk.image + " is open in sleep (process " +
                                  std::to_string(holder.pid) +
                                  "); close it and run libgraft again; nothing was changed");
  writer.finish();
  served.reset();
  EXPECT_TRUE(read_file(disk.image) == before) << "the image changed";
}

TEST(ServedImage, ADiskOnAServerKeepsItsRecordInTheStateDirectory) {
  TempDir dir;
  const std::string raw = dir / "disk.img";
  ASSERT_TRUE(fd::make_disk(raw, fd::Fat16Mbr, "-i 0BADF00D"));
  ASSERT_TRUE(fd::make_directory(raw, fd::Fat16Mbr, "VSLIB"));
  const std::string socket = dir / "nbd.sock";
  ei::SocketServer server(ei::SocketServer::qemu_nbd(raw, socket), socket);
  ASSERT_TRUE(server.ready());
  RealFiles files;
  std::shared_ptr<ServedImage> served;
  std::string message;
  ASSERT_EQ(serve_disk(files, server.uri(), true, served, message), ServeResult::Served) << message;
  EXPECT_EQ(served->server_process(), 0);
  FatWriterSettings settings;
  settings.record_directory = dir / "state/libgraft";
  settings.record_name = uri_file_name(server.uri());
  // Something where the record goes that is no record: the writer says where it looked.
  const std::string record =
      settings.record_directory + "/" + settings.record_name + "-0BAD-F00D.libgraft-inflight";
  make_directory(record);
  FatWriter writer(files, server.uri(), settings);
  EXPECT_EQ(writer.open(served), FatWriterOpen::RecordRefused);
  EXPECT_EQ(writer.message(), record +
                                  " is not a record of this image; remove it if no run of "
                                  "libgraft is using the image");
}

}  // namespace
