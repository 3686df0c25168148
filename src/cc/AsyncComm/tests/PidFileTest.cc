#include "AsyncComm/Config.h"
#include "Common/tests/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace Cindral;

namespace {

class PidFileTest : public ::testing::Test {
protected:
  static std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  TempDir m_dir{"cindral-pidfile"};
  const std::string dir = m_dir.path();
};

TEST_F(PidFileTest, HoldsThePidAndOneNewlineReplacingOldContents) {
  std::string path = dir + "/broker.pid";
  std::ofstream(path) << "a much longer earlier content\nwith two lines\n";
  ASSERT_TRUE(Config::write_pid_file(path.c_str()));
  EXPECT_EQ(contents(path), std::to_string(getpid()) + "\n");
}

TEST_F(PidFileTest, UnsafeOrMissingTargetsAreRefused) {
  std::string target = dir + "/victim";
  std::ofstream(target) << "keep me";
  std::string link = dir + "/link.pid";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(Config::write_pid_file(link.c_str()));
  EXPECT_EQ(contents(target), "keep me");

  EXPECT_FALSE(Config::write_pid_file((dir + "/no/such/dir/x.pid").c_str()));
  EXPECT_FALSE(Config::write_pid_file(dir.c_str())); // a directory
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(Config::write_pid_file(fifo.c_str()));
}

} // namespace
