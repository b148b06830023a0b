// Files that another user of the machine, or a hostile diskette, puts where the program reads
// and writes: special files in every place the program reads, and files of other owners in
// the library directory that a run as root replaces.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "install_fixture.h"
#include "program_run.h"
#include "test_support.h"

namespace fx = install_fixture;

namespace {

// A run that has not ended after this long is killed and counts as hung.
constexpr const char* RunBoundSeconds = "20";
constexpr int KilledStatus = 128 + 9;  // timeout's status after SIGKILL

// The program run as run_program runs it, but killed when it outlives the bound.
ProgramRun run_bounded(const std::string& scratch, const fx::Layout& layout,
                       const std::string& keys) {
  const std::string keys_path = scratch + "/keys.txt";
  const std::string screens_path = scratch + "/screens.txt";
  write_file(keys_path, keys);
  write_file(screens_path, "");
  std::vector<std::string> argv_text = {"/usr/bin/timeout", "-s", "KILL", RunBoundSeconds,
                                        LIBGRAFT_BINARY};
  const std::vector<std::string> drives = fx::drive_arguments(layout);
  argv_text.insert(argv_text.end(), drives.begin(), drives.end());
  argv_text.insert(argv_text.end(), {"--keys", keys_path, "--screens", screens_path});
  ProgramRun run = run_command(scratch, layout.diskettes.front(), argv_text);
  run.pictures = parse_pictures(read_file(screens_path));
  return run;
}

// Everything under a host directory: each path below it with its kind and, for a plain file,
// its bytes. Links are not followed.
std::map<std::string, std::string> tree_of(const std::string& root) {
  std::map<std::string, std::string> tree;
  namespace fs = std::filesystem;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status))
      tree[relative] = "link to " + fs::read_symlink(it->path()).string();
    else if (fs::is_regular_file(status))
      tree[relative] = "file " + read_file(it->path().string());
    else if (fs::is_directory(status))
      tree[relative] = "directory";
    else
      tree[relative] = "special";
  }
  return tree;
}

// One library diskette with two libraries, a library of the old index in the second directory.
fx::Plan one_diskette() {
  fx::Plan plan;
  plan.elsewhere = {{3, "Symbol #3 & #4", {1000, 1001, 1002}, 1200}};
  plan.diskettes = {{{{1, "Optional Library #1", {1030, 1031}, 2000},
                      {2, "Optional Library #2", {1040, 1041, 1042}, 5000}}}};
  return plan;
}

enum class Special { DevZero, Fifo, Directory, Socket, Missing };

// Puts the special file at the host path, in place of what was there.
void plant(const std::string& path, Special kind) {
  std::filesystem::remove_all(path);
  switch (kind) {
    case Special::DevZero:
      ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0) << path;
      break;
    case Special::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << path;
      break;
    case Special::Directory:
      std::filesystem::create_directory(path);
      break;
    case Special::Socket: {
      const int handle = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(handle, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof address.sun_path) << path;
      std::copy(path.begin(), path.end(), address.sun_path);
      ASSERT_EQ(::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
      ::close(handle);
      break;
    }
    case Special::Missing:
      break;
  }
}

// Where the program reads: the host paths that are made special (all at once), and the title of
// the screen that the run waits at when the file is missing.
struct Place {
  const char* name;
  std::vector<std::string> (*paths)(const fx::Layout&);
  const char* missing_title;
};

const Place Places[] = {
    {"the manifest",
     [](const fx::Layout& layout) {
       return std::vector<std::string>{layout.diskettes[0] + "/LIBGRAFT.DAT"};
     },
     "INSERT AN OPTIONAL LIBRARY DISK"},
    {"WIN.INI",
     [](const fx::Layout& layout) {
       return std::vector<std::string>{layout.fixed_disk + "/WINDOWS/WIN.INI"};
     },
     nullptr},
    {"a diskette library",
     [](const fx::Layout& layout) {
       return std::vector<std::string>{layout.diskettes[0] + "/DLIB2.VSL"};
     },
     "ERROR DETECTED"},
    {"the index in both library directories",
     [](const fx::Layout& layout) {
       return std::vector<std::string>{layout.library_directory + "/INDEX.VSL",
                                       layout.second_directory + "/INDEX.VSL"};
     },
     "ERROR DETECTED"},
    {"a catalogued library",
     [](const fx::Layout& layout) {
       return std::vector<std::string>{layout.second_directory + "/DLIB3.VSL"};
     },
     nullptr},
};

// The title text of a screen's row 0, without the padding and the screen number.
std::string title_of(const std::string& row) {
  std::string title = row.substr(0, std::min<std::size_t>(row.size(), 72));
  title.erase(0, title.find_first_not_of(' '));
  title.erase(title.find_last_not_of(' ') + 1);
  return title;
}

std::vector<std::string> titles(const ProgramRun& run) {
  std::vector<std::string> result;
  for (const std::string& row : run.wait_titles()) result.push_back(title_of(row));
  return result;
}

TEST(HostileFiles, ASpecialFileAnywhereTheProgramReadsIsAMissingFile) {
  const std::pair<Special, const char*> kinds[] = {{Special::DevZero, "/dev/zero through a link"},
                                                   {Special::Fifo, "a FIFO"},
                                                   {Special::Directory, "a directory"},
                                                   {Special::Socket, "a socket"}};
  const std::string keys = fx::installation_script(1);
  int runs = 0;
  for (const Place& place : Places) {
    SCOPED_TRACE(place.name);
    // The run with the file missing shows what every special file must give.
    fx::ScratchDirectory control;
    const fx::Layout control_layout = fx::lay_out(one_diskette(), control.path + "/drives");
    make_directory(control.path + "/scratch");
    for (const std::string& path : place.paths(control_layout)) plant(path, Special::Missing);
    const ProgramRun missing = run_bounded(control.path + "/scratch", control_layout, keys);
    ASSERT_NE(missing.status, KilledStatus);
    if (place.missing_title != nullptr) {
      const std::vector<std::string> shown = titles(missing);
      EXPECT_NE(std::find(shown.begin(), shown.end(), place.missing_title), shown.end())
          << "the missing file shows " << place.missing_title;
    }
    const auto missing_tree = tree_of(control.path + "/drives");

    for (const auto& [kind, kind_name] : kinds) {
      SCOPED_TRACE(kind_name);
      fx::ScratchDirectory work;
      const fx::Layout layout = fx::lay_out(one_diskette(), work.path + "/drives");
      make_directory(work.path + "/scratch");
      std::vector<std::string> planted;
      for (const std::string& path : place.paths(layout)) {
        plant(path, kind);
        planted.push_back(
            std::filesystem::path(path).lexically_relative(work.path + "/drives").string());
      }
      const auto before = tree_of(work.path + "/drives");

      const ProgramRun run = run_bounded(work.path + "/scratch", layout, keys);
      ++runs;

      ASSERT_NE(run.status, KilledStatus) << "the run hung";
      EXPECT_EQ(run.status, missing.status);
      EXPECT_EQ(run.output, missing.output);
      EXPECT_EQ(titles(run), titles(missing));
      // The files left are those a run without the file leaves; the special file is as it was.
      auto after = tree_of(work.path + "/drives");
      for (const std::string& path : planted) {
        EXPECT_EQ(after[path], before.at(path)) << path;
        after.erase(path);
        for (auto it = after.begin(); it != after.end();)
          it = it->first.rfind(path + "/", 0) == 0 ? after.erase(it) : std::next(it);
      }
      EXPECT_EQ(after, missing_tree);
    }
  }
  std::printf("special files: %d runs, each bounded at %s s\n", runs, RunBoundSeconds);
}

// The mode bits and owner of a host file.
struct Owned {
  unsigned mode = 0;
  unsigned owner = 0;
  unsigned group = 0;
  friend bool operator==(const Owned&, const Owned&) = default;
};

Owned owned(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  return {static_cast<unsigned>(info.st_mode & 07777), static_cast<unsigned>(info.st_uid),
          static_cast<unsigned>(info.st_gid)};
}

void give(const std::string& path, const Owned& want) {
  ASSERT_EQ(::chown(path.c_str(), want.owner, want.group), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), want.mode), 0) << path;
}

std::ostream& operator<<(std::ostream& out, const Owned& o) {
  return out << std::oct << "mode 0" << o.mode << std::dec << " owner " << o.owner << " group "
             << o.group;
}

TEST(HostileFiles, ARunAsRootKeepsOwnersAndHandsOnNoPrivilege) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can plant files of another owner";
  fx::ScratchDirectory work;
  fx::Plan plan = one_diskette();
  plan.installed = {{1, "Optional Library #1", {1010, 1011}, 1500}};
  const fx::Layout layout = fx::lay_out(plan, work.path + "/drives");
  make_directory(work.path + "/scratch");
  // A user who can write the library directory plants a setuid library under the name that
  // the diskette replaces; the product's user owns the index files, group-writable.
  const std::string planted = layout.library_directory + "/DLIB1.VSL";
  give(planted, {04755, 65534, 65534});
  const std::string indexes[] = {layout.library_directory + "/INDEX.VSL",
                                 layout.second_directory + "/INDEX.VSL"};
  for (const std::string& index : indexes) give(index, {0664, 1000, 1000});
  const mode_t mask = ::umask(022);

  const ProgramRun run = run_bounded(work.path + "/scratch", layout, fx::installation_script(1));
  ::umask(mask);

  ASSERT_NE(run.status, KilledStatus);
  EXPECT_EQ(run.output,
            "Installation and linking of optional libraries completed successfully.\n"
            "End of LIBGRAFT.\n");
  EXPECT_EQ(read_file(planted), layout.source_files.at("DLIB1.VSL"));
  EXPECT_EQ(owned(planted), (Owned{0755, 65534, 65534})) << "no setuid, the old owner";
  for (const std::string& index : indexes) {
    EXPECT_NE(read_file(index), layout.old_index) << index;
    EXPECT_EQ(owned(index), (Owned{0664, 1000, 1000})) << index;
  }
  // A library that was not there is the runner's, with the usual mode.
  EXPECT_EQ(owned(layout.library_directory + "/DLIB2.VSL"), (Owned{0644, 0, 0}));
}

}  // namespace
