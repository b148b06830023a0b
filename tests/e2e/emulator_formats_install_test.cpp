// Installations by the built program into drive C: held in an emulator's own format (qcow2,
// VMDK, VDI, VHDX, dynamic VHD) and on NBD servers, and from diskettes in qcow2. The images are
// made with sfdisk, mkfs.fat and mcopy, converted with qemu-img, and judged after converting
// them back to raw with mcopy, mdir and fsck.fat, and with qemu-img check; the index expected
// is computed from what the test put on the diskettes, as for a raw image. No qemu-nbd the
// program starts may outlive its run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "diskette_images.h"
#include "emulator_images.h"
#include "expected_screens.h"
#include "fixed_disk_fixture.h"
#include "fixed_disks.h"
#include "install_fixture.h"
#include "program_run.h"
#include "shell_text.h"
#include "test_support.h"

namespace fx = install_fixture;
namespace fd = fixed_disks;
namespace fdf = fixed_disk_fixture;
namespace di = diskette_images;
namespace ei = emulator_images;

namespace {

const std::string CompletedText =
    "Installation and linking of optional libraries completed successfully.";

// An even second, which a FAT time holds exactly: 2003-04-05 06:07:08 UTC.
constexpr std::int64_t DisketteSeconds = 1049522828;

const fd::DiskKind& Kind = fd::Fat16Mbr;

// The two-diskette installation: a library that replaces an installed one, one larger than the
// copy buffer.
fx::Plan two_diskettes() {
  fx::Plan plan = fx::three_diskettes();
  plan.diskettes.resize(2);
  return plan;
}

ProgramRun install(const fx::Layout& layout, const std::vector<std::string>& more = {}) {
  static int runs = 0;
  const std::string scratch = layout.root + "/scratch-" + std::to_string(++runs);
  make_directory(scratch);
  std::vector<std::string> arguments = fx::drive_arguments(layout);
  arguments.insert(arguments.end(), more.begin(), more.end());
  return run_program(scratch, layout.diskettes[0], arguments,
                     fx::installation_script(layout.diskettes.size()));
}

// Makes the layout's fixed disk an image of the format holding the fixture's tree: a raw image
// made with mtools, converted with qemu-img, the raw one removed.
bool move_fixed_disk_into(fx::Layout& layout, const ei::Format& format) {
  const std::string raw = layout.root + "/made.img";
  if (!fdf::move_fixed_disk_into_image(layout, raw, Kind)) return false;
  const std::string image = layout.root + "/disk" + format.suffix;
  if (!ei::convert_from_raw(raw, image, format)) return false;
  ::unlink(raw.c_str());
  layout.fixed_disk = image;
  return true;
}

// What a completed installation leaves in the image, judged on a raw copy made by qemu-img: the
// new index in both library directories, every library its diskette's bytes and time, the other
// files as they were, fsck.fat clean; and qemu-img check clean on the image itself. The index
// written is given back.
std::string expect_installed(const fx::Plan& plan, const fx::Layout& layout,
                             const ei::Format& format, const std::string& old_index,
                             const ProgramRun& run) {
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.output.find(CompletedText), std::string::npos) << run.output;
  const ei::Check checked = ei::check(layout.fixed_disk, format);
  EXPECT_TRUE(checked.clean) << checked.text;
  const std::string raw = layout.root + "/seen.img";
  ::unlink(raw.c_str());
  if (!ei::convert_to_raw(layout.fixed_disk, format, raw)) {
    ADD_FAILURE() << "qemu-img cannot convert the image back to raw";
    return {};
  }
  const fd::Output sound = fd::fsck(raw, Kind);
  EXPECT_TRUE(sound.succeeded) << sound.text;
  TempDir out;
  EXPECT_TRUE(fdf::copy_tree_out(raw, Kind, out.path));
  const fx::Layout seen = fdf::with_fixed_disk_at(layout, out.path);
  const std::string written = read_file(seen.library_directory + "/INDEX.VSL");
  if (written.size() < 150) {
    ADD_FAILURE() << "no index in the image";
    return written;
  }
  const std::vector<bool> every(plan.diskettes.size(), true);
  EXPECT_EQ(written, fx::new_index(plan, old_index, written.substr(50, 100), every));
  EXPECT_EQ(read_file(seen.second_directory + "/INDEX.VSL"), written);
  for (const auto& [name, bytes] : layout.source_files) {
    EXPECT_EQ(read_file(seen.library_directory + "/" + name), bytes) << name;
    EXPECT_EQ(modified_seconds(seen.library_directory + "/" + name), DisketteSeconds) << name;
  }
  for (const auto& [path, bytes] : seen.old_files)
    if (path.find("/TYPE/DLIB") != std::string::npos) {
      EXPECT_EQ(read_file(path), bytes) << path;
    }
  EXPECT_NE(read_file(out.path + "/WINDOWS/WIN.INI").find("SYMBOLS=C:\\VS\\SYMBOLS"),
            std::string::npos);
  const std::string listing = fd::listing(raw, Kind, "VS/SYMBOLS");
  for (const char* name : {"DLIB1    VSL", "DLIB2    VSL", "INDEX    VSL"})
    EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
  return written;
}

TEST(EmulatorFormatInstallation, EachFormatTakesTwoInstallationsAndStaysSound) {
  const fx::Plan plan = two_diskettes();
  ZoneForRuns zone("EST5");
  for (const ei::Format* format : ei::Formats) {
    SCOPED_TRACE(format->name);
    TempDir root;
    fx::Layout layout = fx::lay_out(plan, root.path);
    fdf::set_diskette_times(layout, DisketteSeconds);
    ASSERT_TRUE(move_fixed_disk_into(layout, *format));

    const std::string first =
        expect_installed(plan, layout, *format, layout.old_index, install(layout));
    // The second run replaces every library and the index in their own directory entries.
    expect_installed(plan, layout, *format, first, install(layout));
    EXPECT_FALSE(file_exists(layout.fixed_disk + ".libgraft-inflight"));
    EXPECT_EQ(ei::servers_left(root.path), std::vector<int>()) << "a qemu-nbd outlived its run";
  }
}

TEST(EmulatorFormatInstallation, DiskettesInQcow2AreReadAndLeftUnchanged) {
  const fx::Plan plan = two_diskettes();
  TempDir root;
  fx::Layout layout = fx::lay_out(plan, root.path);
  const std::vector<std::string> raws =
      di::images_of_diskettes(layout.diskettes, root.path, di::Formats[4], DisketteSeconds);
  ASSERT_EQ(raws.size(), plan.diskettes.size());
  std::vector<std::string> diskettes;
  std::vector<std::string> before;
  for (const std::string& raw : raws) {
    const std::string image = raw.substr(0, raw.size() - 4) + ".qcow2";
    ASSERT_TRUE(ei::convert_from_raw(raw, image, ei::Qcow2));
    diskettes.push_back(image);
    before.push_back(read_file(image));
  }
  std::vector<std::string> arguments;
  for (const std::string& diskette : diskettes)
    arguments.insert(arguments.end(), {"--drive", "A=" + diskette});
  arguments.insert(arguments.end(), {"--drive", "C=" + layout.fixed_disk});
  const std::string scratch = root / "scratch";
  make_directory(scratch);
  // From the fixture's root, on no drive: A:, holding images, is the current drive.
  const ProgramRun run =
      run_program(scratch, root.path, arguments, fx::installation_script(plan.diskettes.size()));
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.output.find(CompletedText), std::string::npos) << run.output;
  const std::string written = read_file(layout.library_directory + "/INDEX.VSL");
  ASSERT_GE(written.size(), 150u);
  const std::vector<bool> every(plan.diskettes.size(), true);
  EXPECT_EQ(written, fx::new_index(plan, layout.old_index, written.substr(50, 100), every));
  for (const auto& [name, bytes] : layout.source_files)
    EXPECT_EQ(read_file(layout.library_directory + "/" + name), bytes) << name;
  for (std::size_t d = 0; d < diskettes.size(); ++d) {
    EXPECT_TRUE(read_file(diskettes[d]) == before[d]) << diskettes[d] << " changed";
    const ei::Check checked = ei::check(diskettes[d], ei::Qcow2);
    EXPECT_TRUE(checked.clean) << checked.text;
  }
  EXPECT_EQ(ei::servers_left(root.path), std::vector<int>()) << "a qemu-nbd outlived its run";
}

TEST(EmulatorFormatInstallation, AQcow2ImageThatAnEmulatorHoldsIsRefusedUnchanged) {
  const fx::Plan plan = two_diskettes();
  TempDir root;
  fx::Layout layout = fx::lay_out(plan, root.path);
  ASSERT_TRUE(move_fixed_disk_into(layout, ei::Qcow2));
  const std::string before = read_file(layout.fixed_disk);
  ei::EmulatorHolding holder(layout.fixed_disk, ei::Qcow2, root / "qemu-io.txt");
  ASSERT_GT(holder.pid, 0) << holder.why;

  const ProgramRun run = install(layout);
  holder.end();
  EXPECT_EQ(run.status, 1) << run.errors;
  EXPECT_EQ(run.errors, "libgraft: " + layout.fixed_disk +
                            ": the image is in use by another program (an emulator, or another "
                            "run of libgraft); nothing was changed\n");
  EXPECT_TRUE(run.pictures.empty()) << "a screen was shown";
  EXPECT_TRUE(read_file(layout.fixed_disk) == before) << "the image changed";
  EXPECT_FALSE(file_exists(layout.fixed_disk + ".libgraft-inflight"));
  EXPECT_EQ(ei::servers_left(root.path), std::vector<int>());
}

TEST(EmulatorFormatInstallation, WithoutQemuNbdEachFormatIsAUsageErrorThatSaysWhatToInstall) {
  const fx::Plan plan = two_diskettes();
  TempDir root;
  fx::Layout layout = fx::lay_out(plan, root.path);
  const std::string raw = root / "made.img";
  ASSERT_TRUE(fdf::move_fixed_disk_into_image(layout, raw, Kind));
  struct Case {
    const ei::Format* format;
    const char* what;
  };
  const Case cases[] = {{&ei::Qcow2, "a qcow2 image"},
                        {&ei::Vmdk, "a VMDK image"},
                        {&ei::Vdi, "a VDI image"},
                        {&ei::Vhdx, "a VHDX image"},
                        {&ei::DynamicVhd, "a dynamic VHD"}};
  // A PATH without qemu-nbd: the program starts the server itself, and needs no other tool.
  const std::string tools = root / "tools";
  make_directory(tools);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format->name);
    const std::string image = root / (std::string("disk") + c.format->suffix);
    ASSERT_TRUE(ei::convert_from_raw(raw, image, *c.format));
    const std::string before = read_file(image);
    fx::Layout given = layout;
    given.fixed_disk = image;
    ProgramRun run;
    {
      VariableForRuns path("PATH", tools);
      run = install(given);
    }
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.errors, "libgraft: " + image + " is " + c.what +
                              ": install qemu-utils to use it\nTry 'libgraft --help'.\n");
    EXPECT_TRUE(run.pictures.empty()) << "a screen was shown";
    EXPECT_TRUE(read_file(image) == before) << "the image changed";
  }
}

TEST(EmulatorFormatInstallation, ADryRunIntoQcow2CompletesAndLeavesItAsItWas) {
  const fx::Plan plan = two_diskettes();
  TempDir root;
  fx::Layout layout = fx::lay_out(plan, root.path);
  ASSERT_TRUE(move_fixed_disk_into(layout, ei::Qcow2));
  const std::string before = read_file(layout.fixed_disk);
  const ProgramRun run = install(layout, {"--dry-run", "--report", "-"});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.output.find(CompletedText), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Dry run: nothing was written."), std::string::npos);
  for (const auto& [name, bytes] : layout.source_files)
    EXPECT_NE(run.output.find("copy\tA:\\" + name + "\tC:\\VS\\SYMBOLS\\" + name + "\t" +
                              std::to_string(bytes.size())),
              std::string::npos)
        << name << "\n"
        << run.output;
  EXPECT_TRUE(read_file(layout.fixed_disk) == before) << "the image changed";
  EXPECT_FALSE(file_exists(layout.fixed_disk + ".libgraft-inflight"));
  EXPECT_EQ(ei::servers_left(root.path), std::vector<int>());
}

TEST(EmulatorFormatInstallation, TheIndexToolsListCheckAndRepairInsideQcow2) {
  const fx::Plan plan = two_diskettes();
  TempDir root;
  fx::Layout layout = fx::lay_out(plan, root.path);
  ASSERT_TRUE(move_fixed_disk_into(layout, ei::Qcow2));
  ASSERT_EQ(install(layout).status, 0);
  auto tool = [&](const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {LIBGRAFT_BINARY, "--drive", "C=" + layout.fixed_disk};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_command(root.path, root.path, argv);
  };
  const ProgramRun listed = tool({"--list"});
  EXPECT_EQ(listed.status, 0) << listed.errors;
  EXPECT_NE(listed.output.find("library\t3\tDLIB3.VSL\tSymbol #3 & #4\t10\n"), std::string::npos)
      << listed.output;
  EXPECT_EQ(tool({"--check"}).output, "no inconsistency\n");
  // --repair reads the index and the libraries, then writes into the image it holds.
  const ProgramRun repaired = tool({"--repair"});
  EXPECT_EQ(repaired.status, 0) << repaired.errors;
  EXPECT_EQ(tool({"--check"}).output, "no inconsistency\n");
  const ei::Check checked = ei::check(layout.fixed_disk, ei::Qcow2);
  EXPECT_TRUE(checked.clean) << checked.text;
  EXPECT_EQ(ei::servers_left(root.path), std::vector<int>());
}

// The sides of this run met: a zip of the diskette images read as the stack of A:, answered
// without a key script, into a qcow2 image whose files are put in place together.
TEST(EmulatorFormatInstallation, AZipOfDiskettesInstallsUnattendedIntoQcow2) {
  const fx::Plan plan = two_diskettes();
  TempDir root;
  fx::Layout layout = fx::lay_out(plan, root.path);
  ASSERT_TRUE(move_fixed_disk_into(layout, ei::Qcow2));
  const std::vector<std::string> images =
      di::images_of_diskettes(layout.diskettes, root.path, di::Formats[4], DisketteSeconds);
  ASSERT_EQ(images.size(), plan.diskettes.size());
  ASSERT_TRUE(shell_text::run_quietly("cd " + shell_text::shell_quoted(root.path) +
                                      " && zip -q set.zip diskette2.img diskette1.img"));
  const std::string scratch = root / "scratch";
  make_directory(scratch);
  const ProgramRun run = run_unattended(
      scratch, root.path, {"--drive", "A=" + root / "set.zip", "--drive", "C=" + layout.fixed_disk},
      RunBound{120, 0});
  expect_installed(plan, layout, ei::Qcow2, layout.old_index, run);
  // One line for each diskette linked, then the end of a completed run.
  std::size_t linked = 0;
  for (std::size_t at = 0; (at = run.output.find("A: set.zip: ", at)) != std::string::npos; ++at)
    ++linked;
  EXPECT_EQ(linked, plan.diskettes.size()) << run.output;
  EXPECT_TRUE(run.output.size() >= expected::CompletedOutput.size() &&
              run.output.compare(run.output.size() - expected::CompletedOutput.size(),
                                 std::string::npos, expected::CompletedOutput) == 0)
      << run.output;
  EXPECT_FALSE(file_exists(layout.fixed_disk + ".libgraft-inflight"));
  EXPECT_EQ(ei::servers_left(root.path), std::vector<int>()) << "a qemu-nbd outlived its run";
}

// The checks at the start judge an emulator's image by the disk it holds, as a raw one: a hard
// disk is for C: to Z:, a diskette for A: and B:, and a qcow2 file, far smaller than its disk,
// is never taken for an image cut short.
TEST(EmulatorFormatInstallation, TheChecksAtTheStartJudgeTheDiskThatTheImageHolds) {
  const fx::Plan plan = two_diskettes();
  TempDir root;
  fx::Layout layout = fx::lay_out(plan, root.path);
  const std::string directory = layout.fixed_disk;
  ASSERT_TRUE(move_fixed_disk_into(layout, ei::Qcow2));
  const std::vector<std::string> raws =
      di::images_of_diskettes({layout.diskettes[0]}, root.path, di::Formats[4], DisketteSeconds);
  ASSERT_EQ(raws.size(), 1u);
  const std::string diskette = root / "diskette1.qcow2";
  ASSERT_TRUE(ei::convert_from_raw(raws[0], diskette, ei::Qcow2));
  ASSERT_LT(std::filesystem::file_size(diskette), std::filesystem::file_size(raws[0]))
      << "the test needs a qcow2 file shorter than its disk";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string errors;
  };
  const Case cases[] = {
      {"a hard disk in qcow2 for A:",
       {"--drive", "A=" + layout.fixed_disk, "--drive", "C=" + directory},
       2,
       "libgraft: " + layout.fixed_disk +
           " is a hard-disk image: A: and B: take diskette images\nTry 'libgraft --help'.\n"},
      {"a diskette in qcow2 for C:",
       {"--drive", "A=" + raws[0], "--drive", "C=" + diskette},
       2,
       "libgraft: --drive C=" + diskette +
           ": a diskette image: only A: and B: take diskette images (read only), so give C: as "
           "a directory or a hard-disk image\nTry 'libgraft --help'.\n"},
      // Accepted: the run shows its first screen, where the empty key script runs out.
      {"a diskette in qcow2 for A:",
       {"--drive", "A=" + diskette, "--drive", "C=" + layout.fixed_disk},
       3,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string scratch = root / "scratch";
    make_directory(scratch);
    const ProgramRun run = run_program(scratch, root.path, c.arguments, "");
    EXPECT_EQ(run.status, c.status) << run.errors;
    if (c.status == 2) {
      EXPECT_EQ(run.errors, c.errors);
      EXPECT_TRUE(run.pictures.empty()) << "a screen was shown";
    } else {
      EXPECT_FALSE(run.pictures.empty()) << run.errors;
    }
    EXPECT_EQ(ei::servers_left(root.path), std::vector<int>()) << "a qemu-nbd outlived its run";
  }
}

// The file name the record of a disk on a server gets, computed here from the URI: letters,
// digits and "-_." as they are, every other byte %XX.
std::string escaped(const std::string& uri) {
  std::string name;
  const char* hex = "0123456789ABCDEF";
  for (char c : uri) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.')
      name += c;
    else
      name += std::string("%") + hex[byte >> 4] + hex[byte & 15];
  }
  return name;
}

TEST(EmulatorFormatInstallation, ADiskOnAnNbdServerIsWrittenAsAnImageIs) {
  const fx::Plan plan = two_diskettes();
  struct Server {
    const char* name;
    bool nbdkit;
  };
  for (const Server server : {Server{"qemu-nbd", false}, Server{"nbdkit", true}}) {
    SCOPED_TRACE(server.name);
    TempDir root;
    fx::Layout layout = fx::lay_out(plan, root.path);
    fdf::set_diskette_times(layout, DisketteSeconds);
    const std::string raw = root / "disk.img";
    ASSERT_TRUE(fdf::move_fixed_disk_into_image(layout, raw, Kind));
    const std::string socket = root / "nbd.sock";
    ei::SocketServer served(server.nbdkit ? ei::SocketServer::nbdkit(raw, socket)
                                          : ei::SocketServer::qemu_nbd(raw, socket),
                            socket);
    ASSERT_TRUE(served.ready());
    layout.fixed_disk = served.uri();
    const std::string state = root / "state";
    ProgramRun run;
    {
      ZoneForRuns zone("EST5");
      VariableForRuns state_home("XDG_STATE_HOME", state);
      run = install(layout);
    }
    served.end();
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find(CompletedText), std::string::npos) << run.output;
    fx::Layout judged = layout;
    judged.fixed_disk = raw;
    EXPECT_EQ(fdf::installation_problems(plan, judged, Kind, layout.old_index),
              std::vector<std::string>());
    const fd::Output sound = fd::fsck(raw, Kind);
    EXPECT_TRUE(sound.succeeded) << sound.text;
    // The record lives only while a change is under way, in the state directory.
    if (file_exists(state + "/libgraft")) {
      EXPECT_EQ(directory_names(state + "/libgraft"), std::vector<std::string>());
    }
  }
}

TEST(EmulatorFormatInstallation, TheRecordOfADiskOnAServerIsNamedByItsUriAndSerial) {
  const fx::Plan plan = two_diskettes();
  TempDir root;
  fx::Layout layout = fx::lay_out(plan, root.path);
  // The volume's serial number, chosen here: 1234-ABCD.
  const std::string raw = root / "disk.img";
  ASSERT_TRUE(fd::make_disk(raw, Kind, "-i 1234ABCD"));
  ASSERT_TRUE(fat_images::run("cd " + fd::shell_quoted(layout.fixed_disk) + " && mcopy -s -m -i " +
                              fd::shell_quoted(fd::at_volume(raw, Kind)) + " WINDOWS VS ::"));
  const std::string before = read_file(raw);
  const std::string socket = root / "nbd.sock";
  ei::SocketServer served(ei::SocketServer::qemu_nbd(raw, socket), socket);
  ASSERT_TRUE(served.ready());
  layout.fixed_disk = served.uri();
  // Something that is no record where the record goes: the run is refused before it writes.
  const std::string state = root / "state";
  const std::string record =
      state + "/libgraft/" + escaped(served.uri()) + "-1234-ABCD.libgraft-inflight";
  make_directory(record);
  ProgramRun run;
  {
    VariableForRuns state_home("XDG_STATE_HOME", state);
    run = install(layout);
  }
  served.end();
  EXPECT_EQ(run.status, 1) << run.errors;
  EXPECT_EQ(run.errors, "libgraft: " + record +
                            " is not a record of this image; remove it if no run of libgraft is "
                            "using the image\n");
  EXPECT_TRUE(read_file(raw) == before) << "the disk changed";
}

}  // namespace
