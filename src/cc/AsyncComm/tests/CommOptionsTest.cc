/*
 * Checks that start-up options reach the reactors and the pid file, and that bad values stop
 * start-up. Tests set entries in the shared Config::properties and then call an init function that
 * acts on them. Properties and reactors are global, so the fixture makes a new property set before
 * each test and destroys the reactors after it.
 */
#include "AsyncComm/Config.h"
#include "AsyncComm/ReactorFactory.h"
#include "Common/Config.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Logger.h"
#include "Common/Properties.h"
#include "Common/System.h"
#include "Common/tests/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <unistd.h>

using namespace Cindral;

namespace {

class CommOptionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    Config::properties = new Properties();
    Config::properties->set("verbose", false);
  }
  void TearDown() override {
    ReactorFactory::destroy();
    Config::properties.reset();
  }
};

TEST_F(CommOptionsTest, ReactorCountDefaultsToTheProcessorCount) {
  Config::init_comm();
  int cores = std::min(System::get_processor_count(), ReactorFactory::MAX_REACTORS);
  // One reactor is created beyond the configured count, so an option of 2 gives 3.
  EXPECT_EQ(ReactorFactory::ms_reactors.size(), static_cast<size_t>(cores + 1));
  EXPECT_EQ(Config::get<int32_t>("reactors"), cores);
}

TEST_F(CommOptionsTest, ReactorCountFromTheOption) {
  Config::properties->set("reactors", int32_t(2));
  Config::init_comm();
  EXPECT_EQ(ReactorFactory::ms_reactors.size(), 3u);
}

TEST_F(CommOptionsTest, ReactorCountOutOfRangeStopsStartUp) {
  for (int32_t count : {0, -1, 257, 70000}) {
    SCOPED_TRACE(count);
    Config::properties->set("reactors", count);
    try {
      Config::init_comm();
      ADD_FAILURE() << "accepted";
    } catch (Exception& e) {
      EXPECT_EQ(e.code(), Error::CONFIG_BAD_VALUE);
    }
    // A refused count must leave no reactors behind; the next pass of the loop calls init_comm
    // again within the same fixture.
    EXPECT_TRUE(ReactorFactory::ms_reactors.empty());
  }
}

TEST_F(CommOptionsTest, WronglyTypedDispatchDelayStopsStartUp) {
  // The count is valid, so the failure comes from the text given for the delay.
  Config::properties->set("reactors", int32_t(1));
  Config::properties->set("Comm.DispatchDelay", String("soon"));
  try {
    Config::init_comm();
    ADD_FAILURE() << "accepted";
  } catch (Exception& e) {
    EXPECT_EQ(e.code(), Error::CONFIG_GET_ERROR);
  }
  EXPECT_TRUE(ReactorFactory::ms_reactors.empty());
}

TEST_F(CommOptionsTest, PidFileIsWrittenOnlyWhenAsked) {
  Config::init_generic_server(); // no "pidfile": nothing happens

  TempDir dir("cindral-options");
  std::string path = dir / "server.pid";
  Config::properties->set("pidfile", path);
  Config::init_generic_server();
  EXPECT_EQ(dir.read("server.pid"), std::to_string(getpid()) + "\n");
}

TEST_F(CommOptionsTest, UnwritablePidFileStopsTheProcess) {
  Config::properties->set("pidfile", String("/nonexistent-dir/x/server.pid"));
  // The statement runs in a child process, so its exit does not end the test run. The log is sent
  // to stderr because that is where EXPECT_DEATH looks for the message.
  EXPECT_DEATH(
      {
        Logger::get()->out = stderr;
        Config::init_generic_server();
      },
      "Could not create pid file: /nonexistent-dir/x/server.pid");
}

} // namespace
