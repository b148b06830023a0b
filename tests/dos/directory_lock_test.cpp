// Directory locks: one holder at a time, one directory reached by two paths held once, and
// stale temporary files removed only under a lock that was really taken.

#include "dos/directory_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Takes locks with DirectoryLocks objects, calls remove_stale_temporaries on them, and then reads
// the disk to see which temporary files are left. Separate DirectoryLocks objects stand in for
// separate runs of the program, so one process is enough to test a conflict. SetUp makes an empty
// library directory for each test. Most locks go through the real file layer, while a failing one
// is put in where an error from the host is needed.
struct DirectoryLockFixture : ::testing::Test {
  TempDir root;
  std::string library = root / "library";
  RealFiles files;

  void SetUp() override { make_directory(library); }
};

TEST_F(DirectoryLockFixture, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
  write_file(library + "/.libgraft-4242-0.tmp", "another run's copy");
  // Held through a pointer so that reset() can destroy it in the middle of the test: destroying
  // the object is what gives up the lock here.
  auto first = std::make_unique<DirectoryLocks>();
  ASSERT_EQ(first->lock(files, library), DirectoryLockResult::Held);

  DirectoryLocks second;
  EXPECT_EQ(second.lock(files, library), DirectoryLockResult::InUse);
  // The refused holder owns nothing there, so it removes nothing.
  second.remove_stale_temporaries();
  EXPECT_EQ(read_file(library + "/.libgraft-4242-0.tmp"), "another run's copy");

  first.reset();
  EXPECT_EQ(second.lock(files, library), DirectoryLockResult::Held);
  second.remove_stale_temporaries();
  EXPECT_FALSE(file_exists(library + "/.libgraft-4242-0.tmp"));
}

TEST_F(DirectoryLockFixture, OneDirectoryUnderTwoPathsIsHeldOnce) {
  // Two directory slots may name one directory, also through a link.
  std::filesystem::create_directory_symlink(library, root / "alias");
  DirectoryLocks locks;
  ASSERT_EQ(locks.lock(files, library), DirectoryLockResult::Held);
  // A holder has to recognise a directory it already has, whichever path names it. Otherwise its
  // own lock would come back as InUse.
  EXPECT_EQ(locks.lock(files, root / "alias"), DirectoryLockResult::Held);
  EXPECT_EQ(locks.lock(files, library), DirectoryLockResult::Held);

  DirectoryLocks other;
  EXPECT_EQ(other.lock(files, root / "alias"), DirectoryLockResult::InUse);
  // One release is enough after three successful calls, so locks on the same directory are not
  // counted.
  locks.release_all();
  EXPECT_EQ(other.lock(files, root / "alias"), DirectoryLockResult::Held);
}

TEST_F(DirectoryLockFixture, ALockThatCannotBeTakenLeavesTemporaryFilesAlone) {
  write_file(library + "/.libgraft-4242-0.tmp", "perhaps another run's copy");
  struct Case {
    const char* name;
    FileCall failing_call;
  };
  const Case cases[] = {{"the directory cannot be opened", FileCall::OpenDirectory},
                        {"its status cannot be read", FileCall::Status},
                        {"the lock call fails", FileCall::Lock}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FailingFiles layer;
    layer.fail_every(test.failing_call);
    DirectoryLocks locks;
    EXPECT_EQ(locks.lock(layer, library), DirectoryLockResult::Unavailable);
    locks.remove_stale_temporaries();
    EXPECT_EQ(read_file(library + "/.libgraft-4242-0.tmp"), "perhaps another run's copy");
    // Nothing is left held: another holder gets the lock.
    DirectoryLocks other;
    // Asked through the real layer while the failed object is still alive, so a lock left behind
    // by the failed attempt would show as InUse.
    EXPECT_EQ(other.lock(files, library), DirectoryLockResult::Held);
  }
  DirectoryLocks locks;
  EXPECT_EQ(locks.lock(files, root / "missing"), DirectoryLockResult::Unavailable);
}

TEST_F(DirectoryLockFixture, OnlyTheLockedDirectoryIsTidied) {
  make_directory(library + "/SUB");
  // The three files share one name, so only their place can decide which one goes.
  write_file(library + "/SUB/.libgraft-4242-0.tmp", "below");
  write_file(root / ".libgraft-4242-0.tmp", "above");
  write_file(library + "/.libgraft-4242-0.tmp", "stale");
  DirectoryLocks locks;
  ASSERT_EQ(locks.lock(files, library), DirectoryLockResult::Held);
  locks.remove_stale_temporaries();
  EXPECT_EQ(directory_names(library), std::vector<std::string>{"SUB"});
  EXPECT_EQ(read_file(library + "/SUB/.libgraft-4242-0.tmp"), "below");
  EXPECT_EQ(read_file(root / ".libgraft-4242-0.tmp"), "above");
}

}  // namespace
