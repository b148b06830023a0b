// The processes that hold a file open, found in /proc: real child processes hold files of the
// test's own, and what is found is judged by the pids the test started (and by fuser's answer
// where psmisc is installed).

#include "platform/open_holders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fat_images.h"
#include "holding_process.h"
#include "platform/host_files.h"
#include "test_support.h"

namespace {

// A file as the kernel tells files apart.
struct FileKey {
  // Both numbers are needed: an inode number is unique only within its own file system, while the
  // pair names one file under whatever path it is reached.
  std::uint64_t device = 0;
  std::uint64_t node = 0;
};

// A failed stat is recorded without stopping the test, and the caller still gets a key; status is
// zeroed first so that key is not made of indeterminate values.
FileKey key_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// The key is read afresh on each call, so the file must still exist under this path when the
// holders are asked for.
std::vector<FileHolder> holders_of(const std::string& path, const std::vector<int>& left_out = {}) {
  const FileKey key = key_of(path);
  return processes_holding(key.device, key.node, left_out);
}

// The order is kept, so comparing the result with a vector checks the order of the holders as well
// as who they are.
std::vector<int> pids_of(const std::vector<FileHolder>& holders) {
  std::vector<int> pids;
  for (const FileHolder& holder : holders) pids.push_back(holder.pid);
  return pids;
}

// Each holder as "name:pid", in the order given.
std::string described(const std::vector<FileHolder>& holders) {
  std::string text;
  for (const FileHolder& holder : holders)
    text += holder.name + ":" + std::to_string(holder.pid) + " ";
  return text;
}

TEST(OpenHolders, AReaderIsFoundByItsNameAndPidAndAReaderOfAnotherFileIsNot) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  const std::string other = dir / "other.img";
  write_file(image, "image bytes");
  write_file(other, "other bytes");
  // The look follows with no wait, so the test relies on the child already holding its file once
  // the constructor returns. The child must also outlive the look, which is why the object is
  // named and kept to the end of the test.
  const HoldingProcess reader(image, HoldBy::Reading);
  const HoldingProcess elsewhere(other, HoldBy::Reading);
  ASSERT_GT(reader.pid, 0);
  ASSERT_GT(elsewhere.pid, 0);

  const std::vector<FileHolder> found = holders_of(image);
  // The size is asserted, not just expected, because found[0] below would read past the end of an
  // empty list.
  ASSERT_EQ(found.size(), 1u) << described(found);
  EXPECT_EQ(found[0].pid, reader.pid);
  EXPECT_EQ(found[0].name, "sleep");
  EXPECT_EQ(pids_of(holders_of(other)), std::vector<int>{elsewhere.pid});
}

TEST(OpenHolders, ThisProcessIsNeverListed) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  // The content has to cover the 8192 bytes mapped below: touching a page wholly beyond a file's
  // end raises SIGBUS.
  write_file(image, std::string(8192, 'x'));
  // The test itself holds the file through a descriptor and a mapping, as the writer holds its
  // image: only the child is another holder.
  const int held = ::open(image.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  void* mapped = ::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, held, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  // No pid is passed to leave out here, so the scan has to drop the calling process by itself.
  EXPECT_TRUE(holders_of(image).empty()) << described(holders_of(image));
  const HoldingProcess reader(image, HoldBy::Reading);
  ASSERT_GT(reader.pid, 0);
  EXPECT_EQ(pids_of(holders_of(image)), std::vector<int>{reader.pid});
  ::munmap(mapped, 8192);
  ::close(held);
}

TEST(OpenHolders, LeftOutProcessesAreNotListed) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  write_file(image, "image bytes");
  const HoldingProcess first(image, HoldBy::Reading);
  const HoldingProcess second(image, HoldBy::Reading);
  ASSERT_GT(first.pid, 0);
  ASSERT_GT(second.pid, 0);
  struct Case {
    const char* name;
    // Pids that hold nothing may be listed too, and order does not matter: the third case puts the
    // second child between 1 and 999999 and still expects the first child alone.
    std::vector<int> left_out;
    std::vector<int> expected;
  };
  // The list is expected in ascending pid order, which need not be the order of starting, since
  // the kernel's pid counter wraps. With first 900 and second 350, the first case expects 350,
  // 900; hence min and max.
  const Case cases[] = {
      {"none left out", {}, {std::min(first.pid, second.pid), std::max(first.pid, second.pid)}},
      {"the first left out", {first.pid}, {second.pid}},
      {"the second left out, among others", {1, second.pid, 999999}, {first.pid}},
      {"both left out", {second.pid, first.pid}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pids_of(holders_of(image, c.left_out)), c.expected);
  }
}

TEST(OpenHolders, AMappingIsFoundAfterItsDescriptorWasClosed) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  write_file(image, std::string(8192, 'm'));
  // With its descriptor closed, this child no longer shows among a process's open descriptors, so
  // a scan that looked at those alone would return an empty list.
  const HoldingProcess mapper(image, HoldBy::Mapping);
  ASSERT_GT(mapper.pid, 0);
  const std::vector<FileHolder> found = holders_of(image);
  ASSERT_EQ(found.size(), 1u) << described(found);
  EXPECT_EQ(found[0].pid, mapper.pid);
  EXPECT_EQ(found[0].name, "mapholder");
}

TEST(OpenHolders, AHolderThatEndedIsGone) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  write_file(image, "image bytes");
  HoldingProcess reader(image, HoldBy::Reading);
  ASSERT_GT(reader.pid, 0);
  EXPECT_EQ(holders_of(image).size(), 1u);
  // The next look comes straight after, so end() must not return before the child has let go of
  // the file.
  reader.end();
  EXPECT_TRUE(holders_of(image).empty()) << described(holders_of(image));
}

TEST(OpenHolders, TheHoldersAreTheProcessesFuserFinds) {
  // Checked before any file or child is made, so a skipped run leaves nothing to end.
  if (fat_images::output_of("command -v fuser").empty())
    GTEST_SKIP() << "fuser (psmisc) is not installed";
  TempDir dir;
  const std::string image = dir / "disk.img";
  write_file(image, std::string(8192, 'f'));
  const HoldingProcess reader(image, HoldBy::Reading);
  const HoldingProcess mapper(image, HoldBy::Mapping);
  const HoldingProcess another(image, HoldBy::Reading);
  ASSERT_GT(reader.pid, 0);
  ASSERT_GT(mapper.pid, 0);
  ASSERT_GT(another.pid, 0);
  // fuser prints the pids on standard output and their kinds of access on standard error.
  const std::string answer = fat_images::output_of("fuser " + fat_images::shell_quoted(image));
  std::istringstream words(answer);
  std::set<int> expected;
  // Reading stops at the first word that is not a number. An answer of " 120 121 122" gives those
  // three pids, while an answer starting with the path would give an empty set.
  for (int pid; words >> pid;) expected.insert(pid);
  // Three children were started, so any other count means the answer is no fit yardstick for the
  // comparison below.
  ASSERT_EQ(expected.size(), 3u) << "fuser: " << answer;
  const std::vector<int> found = pids_of(holders_of(image));
  // Sets are compared because the order of fuser's answer is not what is tested; the order of the
  // found pids is checked on its own in the next line.
  EXPECT_EQ(std::set<int>(found.begin(), found.end()), expected) << "fuser: " << answer;
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
}

TEST(OpenHolders, ALookAtEveryProcessTakesMilliseconds) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  write_file(image, "held by no one");
  const auto start = std::chrono::steady_clock::now();
  const std::vector<FileHolder> found = holders_of(image);
  const auto taken = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_TRUE(found.empty()) << described(found);
  // Counted after the clock has stopped, so listing /proc a second time adds nothing to the
  // measured time. The count is only printed and decides nothing.
  const std::vector<std::string> names = directory_names("/proc");
  // Process directories are named by digits alone, so "4242" counts while "self" and "meminfo" do
  // not.
  const auto processes = std::count_if(names.begin(), names.end(), [](const std::string& name) {
    return name.find_first_not_of("0123456789") == std::string::npos;
  });
  std::printf("looked at %td processes in %lld microseconds\n", processes,
              static_cast<long long>(taken.count()));
  // A generous bound: a loaded machine must not fail it, a scan that reads far too much does.
  EXPECT_LT(taken.count(), 2000000);
}

TEST(OpenHolders, AHolderIsPhrasedByItsNameAndPid) {
  struct Case {
    const char* name;
    std::vector<FileHolder> holders;
    std::string expected;
  };
  // Commas separate all but the last two names, which "and" joins. Each control byte turns into
  // one question mark: in the fourth case the escape, the tab and 0x7f do, while "[2J" stays as
  // plain text. "qemu-system-i38" has 15 characters, the longest command name the kernel keeps.
  const Case cases[] = {
      {"one", {{4242, "dosbox"}}, "dosbox (process 4242)"},
      {"two", {{4242, "dosbox"}, {77, "mtools"}}, "dosbox (process 4242) and mtools (process 77)"},
      {"three",
       {{1, "a"}, {2, "b c"}, {3, "qemu-system-i38"}},
       "a (process 1), b c (process 2) and qemu-system-i38 (process 3)"},
      {"control characters", {{9, "x\x1b[2J\ty\x7f"}}, "x?[2J?y? (process 9)"},
      {"bytes above 127 stay", {{9, "\xe9t\xe9"}}, "\xe9t\xe9 (process 9)"},
      {"none", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(holders_phrase(c.holders), c.expected);
    // The phrase for a single holder must match that of a list of one; longer and empty lists have
    // no such counterpart.
    if (c.holders.size() == 1) {
      EXPECT_EQ(holder_phrase(c.holders[0]), c.expected);
    }
  }
}

TEST(SoleOpen, IsGrantedOnlyWhileNoOtherOpenOrMappingHoldsTheFile) {
  TempDir dir;
  const std::string file = dir / "disk.img";
  write_file(file, std::string(8192, 'x'));
  RealFiles files;
  const FileHandle handle = files.open(file, O_RDWR | O_CLOEXEC, 0);
  ASSERT_TRUE(handle.is_open());
  ASSERT_EQ(files.lock_image(handle), 0);  // as the writer holds it
  EXPECT_EQ(files.sole_open(handle), 0);
  struct Case {
    const char* name;
    HoldBy how;
  };
  for (const Case& c : {Case{"another program reads it", HoldBy::Reading},
                        Case{"another program maps it, its descriptor closed", HoldBy::Mapping}}) {
    SCOPED_TRACE(c.name);
    {
      // The inner block ends this child before the check after it, which expects the file to be
      // free again.
      HoldingProcess other(file, c.how);
      ASSERT_GT(other.pid, 0);
      // Cleared so that the EAGAIN below can only come from this call and not from an earlier
      // failure.
      errno = 0;
      EXPECT_EQ(files.sole_open(handle), -1);
      EXPECT_EQ(errno, EAGAIN);
    }
    EXPECT_EQ(files.sole_open(handle), 0);
  }
  // A second open in this process is another open too.
  const int again = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(again, 0);
  // Opens are what count here, not processes: processes_holding leaves the calling process out,
  // but sole_open refuses over a second descriptor of its own.
  EXPECT_EQ(files.sole_open(handle), -1);
  ::close(again);
  EXPECT_EQ(files.sole_open(handle), 0);
  EXPECT_EQ(files.close(handle), 0);
}

TEST(OpenWatch, SaysWhenAnotherProgramOpenedTheFileSinceTheLastLook) {
  TempDir dir;
  const std::string file = dir / "disk.img";
  const std::string other = dir / "other.img";
  write_file(file, "image");
  write_file(other, "other");
  // Made after write_file, so the open that wrote the content came before the watch and the first
  // look finds nothing.
  OpenWatch watch(file);
  EXPECT_FALSE(watch.opened_since());
  // Another program opens and closes it (mtools at a prompt, say): seen once.
  ASSERT_TRUE(fat_images::run("cat " + fat_images::shell_quoted(file) + " >/dev/null"));
  // A look uses up what it reports: the first answers true for the cat above, the second false
  // because nothing was opened in between.
  EXPECT_TRUE(watch.opened_since());
  EXPECT_FALSE(watch.opened_since());
  // A file beside it is no concern of the watch, and neither is a look at its status.
  ASSERT_TRUE(fat_images::run("cat " + fat_images::shell_quoted(other) + " >/dev/null"));
  // stat reads the status by path without opening the file, so it must not count as an open.
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_FALSE(watch.opened_since());
}

TEST(OpenWatch, AWatchThatCannotBeKeptAlwaysSaysToLook) {
  TempDir dir;
  OpenWatch nothing_there(dir / "missing.img");
  // Asked twice because a look that found an open would answer false the second time; a watch that
  // could not be set up has to go on answering true.
  EXPECT_TRUE(nothing_there.opened_since());
  EXPECT_TRUE(nothing_there.opened_since());
  // A file removed while watched sends no more notices: every later look is made.
  const std::string file = dir / "disk.img";
  write_file(file, "image");
  OpenWatch watch(file);
  // The watch must exist before the file is removed, or this would only repeat the missing file
  // above.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  EXPECT_TRUE(watch.opened_since());
  EXPECT_TRUE(watch.opened_since());
}

}  // namespace
