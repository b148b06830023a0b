// `cmake --install` of this build into a staging directory: the program, its manual page and its
// bash completion land under the prefix inside DESTDIR, and the installed program runs.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "program_run.h"
#include "test_support.h"

namespace {

TEST(Install, PutsProgramManualAndCompletionUnderThePrefixInsideDestdir) {
  TempDir scratch;
  const std::string stage = scratch / "stage";
  const ProgramRun install =
      run_command(scratch.path, scratch.path,
                  {"/usr/bin/env", "DESTDIR=" + stage, CMAKE_COMMAND_PATH, "--install",
                   LIBGRAFT_BUILD_DIR, "--prefix", "/opt/libgraft-test"});
  ASSERT_EQ(install.status, 0) << install.output << install.errors;

  const std::string prefix = stage + "/opt/libgraft-test";
  const std::string program = prefix + "/bin/libgraft";
  struct stat program_status {};
  ASSERT_EQ(::stat(program.c_str(), &program_status), 0) << program;
  EXPECT_TRUE(program_status.st_mode & S_IXUSR);
  EXPECT_TRUE(file_exists(prefix + "/share/man/man1/libgraft.1"));
  EXPECT_TRUE(file_exists(prefix + "/share/bash-completion/completions/libgraft"));
  // DESTDIR is honoured: nothing went to the prefix itself.
  EXPECT_FALSE(file_exists("/opt/libgraft-test"));

  const std::string manual = read_file(prefix + "/share/man/man1/libgraft.1");
  EXPECT_NE(manual.find("\"libgraft " LIBGRAFT_PROJECT_VERSION "\""), std::string::npos)
      << "the manual page's title line names the project's version";

  const ProgramRun version = run_command(scratch.path, scratch.path, {program, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "libgraft " LIBGRAFT_PROJECT_VERSION "\n");
  EXPECT_EQ(version.errors, "");
}

}  // namespace
