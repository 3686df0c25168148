/*
 * Writes pid files into a temporary directory and checks the outcome through the file system. An
 * existing regular file ends up holding just this process's pid and a newline, while a symlink, a
 * path under a missing directory, a directory and a FIFO each make write_pid_file return false.
 */
#include "AsyncComm/Config.h"
#include "Common/tests/TempDir.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace Cindral;

namespace {

class PidFileTest : public ::testing::Test {
protected:
  TempDir dir{"cindral-pidfile"};
};

TEST_F(PidFileTest, HoldsThePidAndOneNewlineReplacingOldContents) {
  std::string path = dir.write("broker.pid", "a much longer earlier content\nwith two lines\n");
  ASSERT_TRUE(Config::write_pid_file(path.c_str()));
  EXPECT_EQ(dir.read("broker.pid"), std::to_string(getpid()) + "\n");
}

TEST_F(PidFileTest, UnsafeOrMissingTargetsAreRefused) {
  std::string target = dir.write("victim", "keep me");
  std::string link = dir / "link.pid";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(Config::write_pid_file(link.c_str()));
  EXPECT_EQ(dir.read("victim"), "keep me");

  EXPECT_FALSE(Config::write_pid_file((dir / "no/such/dir/x.pid").c_str()));
  EXPECT_FALSE(Config::write_pid_file(dir.path().c_str())); // a directory
  std::string fifo = dir / "fifo";
  // The FIFO has no reader, so a plain blocking open for writing would hang the test here instead
  // of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(Config::write_pid_file(fifo.c_str()));
}

} // namespace
