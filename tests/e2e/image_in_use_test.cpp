// A fixed-disk image that other programs use too: mtools changing it while the built program
// waits at the insert prompt, a process holding it open without a lock (as DOSBox does) before
// the run or while it waits, and the run ended by a signal at the prompt. The program keeps what
// the others wrote, stops before it writes over a holder, and leaves no in-flight record at a
// key wait or after a signal. Judged with mtools and fsck.fat.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "expected_screens.h"
#include "fixed_disk_fixture.h"
#include "fixed_disks.h"
#include "holding_process.h"
#include "install_fixture.h"
#include "program_run.h"
#include "terminal_installation.h"
#include "test_support.h"
#include "tmux_session.h"

namespace fx = install_fixture;
namespace fd = fixed_disks;
namespace fdf = fixed_disk_fixture;
namespace ti = terminal_installation;

namespace {

using expected::CompletedText;

// The three-diskette fixture with its fixed disk in an MBR image with FAT16.
struct ImageInUse : ::testing::Test {
  TempDir root;
  fx::Plan plan = fx::three_diskettes();
  fx::Layout layout = fx::lay_out(plan, root.path);
  const fd::DiskKind& kind = fd::Fat16Mbr;
  std::string image;

  void SetUp() override {
    ASSERT_TRUE(fdf::move_fixed_disk_into_image(layout, root / "disk.img", kind));
    image = layout.fixed_disk;
  }

  // The names in the image's folder that are in-flight records.
  std::vector<std::string> records_beside_the_image() {
    std::vector<std::string> records;
    for (const std::string& name : directory_names(root.path))
      if (name.size() > 18 && name.compare(name.size() - 18, 18, ".libgraft-inflight") == 0)
        records.push_back(name);
    return records;
  }

  // The problems with the first diskette's libraries in the image: each must be its
  // diskette's bytes.
  std::vector<std::string> first_diskette_problems() {
    std::vector<std::string> problems;
    for (const fx::Library& library : plan.diskettes[0].libraries) {
      const std::string name = fx::library_name(library.id);
      if (fd::get(image, kind, "VS/SYMBOLS/" + name) != layout.source_files.at(name))
        problems.push_back(name + " is not its diskette's bytes");
    }
    return problems;
  }

  // Expects fsck.fat -n to find nothing to mend.
  void expect_sound() {
    const fd::Output checked = fd::fsck(image, kind);
    EXPECT_TRUE(checked.succeeded) << checked.text;
  }
};

// The run in a real terminal, so that it can be held at the insert prompt.
struct ImageInUseInATerminal : ImageInUse {
  TempDir work;
  ti::PaneRun pane{"libgraft-image-in-use"};

  void SetUp() override {
    if (!tmux_session::installed()) GTEST_SKIP() << "tmux is not installed";
    ImageInUse::SetUp();
  }

  // The run killed by a signal at the insert prompt after the first diskette: no record is
  // left and the image is sound, the first diskette's libraries in it.
  void end_at_the_prompt_by(int signal) {
    pane.start(work, layout);
    ASSERT_TRUE(pane.to_second_diskette_prompt());
    EXPECT_EQ(records_beside_the_image(), std::vector<std::string>{})
        << "a record is kept while the run waits for a key";
    const pid_t program = pane.program_pid();
    ASSERT_GT(program, 0);
    ASSERT_EQ(::kill(program, signal), 0);
    ASSERT_NE(pane.wait_end(), -1) << "the run did not end";
    EXPECT_EQ(records_beside_the_image(), std::vector<std::string>{});
    expect_sound();
    for (const std::string& problem : first_diskette_problems()) ADD_FAILURE() << problem;
  }
};

TEST_F(ImageInUseInATerminal, WhatMtoolsChangesWhileTheRunWaitsIsKept) {
  const std::string gone = pattern(6000, 31);
  const std::string other = pattern(4000, 32);
  ASSERT_TRUE(fd::put(image, kind, "VS/SYMBOLS/GONE.BIN", gone));
  ASSERT_TRUE(fd::put(image, kind, "VS/SYMBOLS/OTHER.BIN", other));
  pane.start(work, layout);
  ASSERT_TRUE(pane.to_second_diskette_prompt());
  for (const std::string& problem : first_diskette_problems()) ADD_FAILURE() << problem;

  // While the run waits, mtools adds a large file to the library directory and deletes
  // another, freeing its clusters and its entry.
  const std::string added = pattern(300000, 33);
  ASSERT_TRUE(fd::put(image, kind, "VS/SYMBOLS/ADDED.BIN", added));
  ASSERT_TRUE(fat_images::run("mdel -i " + fd::shell_quoted(fd::at_volume(image, kind)) +
                              " ::VS/SYMBOLS/GONE.BIN"));

  ASSERT_TRUE(pane.press_until("C", "INSERT ANOTHER DISKETTE")) << pane.errors();
  ASSERT_TRUE(pane.press_until("C", "INSERT ANOTHER DISKETTE")) << pane.errors();
  pane.keys("E");
  EXPECT_EQ(pane.wait_end(), 0) << pane.errors();
  EXPECT_TRUE(pane.shows(CompletedText));
  for (const std::string& problem :
       fdf::installation_problems(plan, layout, kind, layout.old_index))
    ADD_FAILURE() << problem;
  EXPECT_TRUE(fd::same_bytes(fd::get(image, kind, "VS/SYMBOLS/ADDED.BIN"), added));
  EXPECT_TRUE(fd::same_bytes(fd::get(image, kind, "VS/SYMBOLS/OTHER.BIN"), other));
  EXPECT_TRUE(fd::get(image, kind, "VS/SYMBOLS/GONE.BIN") == "<missing>")
      << "the file that mdel deleted is back";
  expect_sound();
}

TEST_F(ImageInUse, AnImageThatAProcessHoldsOpenIsRefusedBeforeAnyChange) {
  const std::string before = read_file(image);
  HoldingProcess holder(image, HoldBy::Reading);
  ASSERT_GT(holder.pid, 0) << "no process came to hold the image";
  const ProgramRun run = fdf::install_every_diskette(layout, {20, 512});
  const pid_t pid = holder.pid;
  holder.end();
  EXPECT_EQ(run.stopped, "") << "the run was killed";
  EXPECT_EQ(run.status, 1) << run.errors;
  EXPECT_NE(
      run.errors.find("libgraft: " + image + " is open in sleep (process " + std::to_string(pid) +
                      "); close it and run libgraft again; nothing was changed"),
      std::string::npos)
      << run.errors;
  EXPECT_TRUE(read_file(image) == before) << "the image changed";
  EXPECT_EQ(records_beside_the_image(), std::vector<std::string>{});
}

TEST_F(ImageInUseInATerminal, AProcessThatOpensTheImageWhileTheRunWaitsStopsTheNextWrite) {
  pane.start(work, layout);
  ASSERT_TRUE(pane.to_second_diskette_prompt());
  const std::string before = read_file(image);
  HoldingProcess holder(image, HoldBy::Reading);
  ASSERT_GT(holder.pid, 0) << "no process came to hold the image";

  EXPECT_TRUE(pane.press_until("C", "#13 Destination disk is full.")) << pane.errors();
  pane.keys("E");
  EXPECT_EQ(pane.wait_end(), 1);
  const pid_t pid = holder.pid;
  holder.end();
  const std::string errors = pane.errors();
  const std::string message = "libgraft: " + image + " is open in sleep (process " +
                              std::to_string(pid) + "); close it and run libgraft again";
  EXPECT_NE(errors.find(message + "\n"), std::string::npos) << errors;
  EXPECT_EQ(errors.find(message + "; nothing was changed"), std::string::npos) << errors;
  EXPECT_TRUE(read_file(image) == before) << "the image was written while it was held";
  for (const std::string& problem : first_diskette_problems()) ADD_FAILURE() << problem;
  EXPECT_TRUE(fd::same_bytes(fd::get(image, kind, "VS/SYMBOLS/INDEX.VSL"), layout.old_index));
  EXPECT_EQ(records_beside_the_image(), std::vector<std::string>{});
  expect_sound();
}

TEST_F(ImageInUseInATerminal, NoRecordIsKeptAtTheInsertPromptNorLeftBySigterm) {
  end_at_the_prompt_by(SIGTERM);
}

TEST_F(ImageInUseInATerminal, NoRecordIsKeptAtTheInsertPromptNorLeftBySighup) {
  end_at_the_prompt_by(SIGHUP);
}

}  // namespace
