/*
 * Checks how an endpoint given on the command line ends up in the FsBroker client settings. Each
 * test calls parse once, which rebuilds the process-wide properties, and looks at the short fs-*
 * options first. It then calls sync_aliases, because the tests expect the FsBroker.* keys to
 * follow the options from that point on. TearDown drops the global properties so that the next
 * test starts without them.
 */
#include "FsBroker/Lib/Config.h"

#include "Common/Config.h"
#include "Common/Properties.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace Cindral;

namespace {

/// Fresh process properties holding the client options, "FsBroker.Host" and "FsBroker.Port"
/// as the generic defaults, and the parsed `args`; then `init_fs_client`.
class ClientOptionsTest : public ::testing::Test {
protected:
  void parse(const std::vector<String>& args) {
    Config::cleanup();
    Config::properties = new Properties;
    Config::init_fs_client_options();
    Config::properties->set("FsBroker.Host", String("localhost"), true);
    Config::properties->set("FsBroker.Port", uint16_t(15863), true);
    Config::properties->parse_args(args, Config::cmdline_desc());
    Config::init_fs_client();
  }

  void TearDown() override { Config::cleanup(); }
};

} // namespace

TEST_F(ClientOptionsTest, EndpointWithPortSetsHostAndPort) {
  parse({"--fs=broker1:9000", "--fs-timeout=5000"});
  EXPECT_EQ(Config::get<String>("fs-host"), "broker1");
  EXPECT_FALSE(Config::defaulted("fs-host"));
  EXPECT_EQ(Config::get<uint16_t>("fs-port"), 9000);
  EXPECT_FALSE(Config::defaulted("fs-port"));
  Config::sync_aliases();
  EXPECT_EQ(Config::get<String>("FsBroker.Host"), "broker1");
  EXPECT_EQ(Config::get<uint16_t>("FsBroker.Port"), 9000);
  EXPECT_EQ(Config::get<int32_t>("FsBroker.Timeout"), 5000);
}

TEST_F(ClientOptionsTest, EndpointWithoutPortLeavesThePortKeyInCharge) {
  parse({"--fs=broker2"});
  // Port 0 counts as a default here, not as a given value, so sync_aliases leaves 15863 in
  // FsBroker.Port while broker2 still replaces localhost.
  EXPECT_EQ(Config::get<uint16_t>("fs-port"), 0);
  EXPECT_TRUE(Config::defaulted("fs-port"));
  Config::sync_aliases();
  EXPECT_EQ(Config::get<String>("FsBroker.Host"), "broker2");
  EXPECT_EQ(Config::get<uint16_t>("FsBroker.Port"), 15863);
}

TEST_F(ClientOptionsTest, WithoutEndpointNothingChanges) {
  parse({});
  EXPECT_FALSE(Config::has("fs-host"));
  EXPECT_FALSE(Config::has("fs-port"));
  Config::sync_aliases();
  EXPECT_EQ(Config::get<String>("FsBroker.Host"), "localhost");
  EXPECT_EQ(Config::get<uint16_t>("FsBroker.Port"), 15863);
}
