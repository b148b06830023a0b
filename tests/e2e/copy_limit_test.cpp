// The built program copies a diskette onto a disk that really fills up: the host's own write
// fails under a file-size limit, and the library directory keeps what it had.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "host_tree.h"
#include "test_support.h"

namespace {

constexpr rlim_t FileSizeLimit = 64 * 1024;

// Runs the program in a child whose files may not grow beyond the limit; its exit status.
int run_limited(const std::vector<std::string>& arguments, const std::string& directory,
                const std::string& output) {
  const pid_t child = ::fork();
  if (child == 0) {
    const struct rlimit limit = {FileSizeLimit, FileSizeLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    if (::chdir(directory.c_str()) != 0) ::_exit(120);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(LIBGRAFT_BINARY));
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(LIBGRAFT_BINARY, argv.data());
    ::_exit(121);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// The pictures of a screens file, each its header line and its rows.
std::vector<std::vector<std::string>> pictures(const std::string& log) {
  std::vector<std::vector<std::string>> result;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("--- ", 0) == 0) result.emplace_back();
    if (!result.empty()) result.back().push_back(line);
  }
  return result;
}

TEST(CopyUnderFileSizeLimit, DiskFullOnTheSecondFileKeepsTheOldCopy) {
  TempDir temp;
  const std::string diskette = temp / "a";
  const std::string library = temp / "c/LIB";
  const std::string first = pattern(20000, 1);
  const std::string second = pattern(3 * FileSizeLimit, 2);
  const std::string third = pattern(9000, 3);
  const std::string old_second = pattern(5000, 4);
  const std::string old_third = pattern(6000, 5);
  const std::string index(4000, '\0');

  write_file(diskette + "/LIBGRAFT.DAT", manifest_line("DLIB1.VSL", "Optional Library #1") +
                                             manifest_line("DLIB2.VSL", "Optional Library #2") +
                                             manifest_line("DLIB3.VSL", "Optional Library #3"));
  write_file(diskette + "/DLIB1.VSL", first);
  write_file(diskette + "/DLIB2.VSL", second);
  write_file(diskette + "/DLIB3.VSL", third);
  tree::set_time(diskette + "/DLIB1.VSL", {700000001, 987654321});
  write_file(temp / "c/WINDOWS/WIN.INI", "[V&S]\r\nSYMBOLS=C:\\LIB\r\n");
  write_file(library + "/INDEX.VSL", index);
  write_file(library + "/DLIB2.VSL", old_second);
  write_file(library + "/dlib3.vsl", old_third);
  tree::set_time(library + "/DLIB2.VSL", {500000000, 111111111});
  // The menu, the Windows directory as offered, and a key for the error screen.
  write_file(temp / "keys", "F<Enter>x");

  const int status = run_limited({"--drive", "A=" + diskette, "--drive", "C=" + (temp / "c"),
                                  "--keys", temp / "keys", "--screens", temp / "screens"},
                                 diskette, temp / "output");

  // The run ends aborted, and standard error names the error.
  EXPECT_EQ(status, 1) << read_file(temp / "output");
  EXPECT_NE(read_file(temp / "output").find("libgraft: error #13: Destination disk is full.\n"),
            std::string::npos)
      << read_file(temp / "output");
  const auto shown = pictures(read_file(temp / "screens"));
  bool error_shown = false;
  for (const auto& picture : shown) {
    if (picture.size() > 13 &&
        picture[13] == "       #13 Destination disk is full.  Make room and restart LIBGRAFT.")
      error_shown = true;
  }
  EXPECT_TRUE(error_shown) << read_file(temp / "screens");
  ASSERT_FALSE(shown.empty());
  ASSERT_GT(shown.back().size(), 3u);
  EXPECT_EQ(shown.back()[3], "LIBGRAFT aborted.");

  EXPECT_EQ(directory_names(library),
            (std::vector<std::string>{"DLIB1.VSL", "DLIB2.VSL", "INDEX.VSL", "dlib3.vsl"}));
  EXPECT_EQ(read_file(library + "/DLIB1.VSL"), first);
  EXPECT_EQ(tree::modified_time(library + "/DLIB1.VSL"), (FileTime{700000001, 987654321}));
  EXPECT_EQ(read_file(library + "/DLIB2.VSL"), old_second);
  EXPECT_EQ(tree::modified_time(library + "/DLIB2.VSL"), (FileTime{500000000, 111111111}));
  EXPECT_EQ(read_file(library + "/dlib3.vsl"), old_third);
  EXPECT_EQ(read_file(library + "/INDEX.VSL"), index);
}

}  // namespace
