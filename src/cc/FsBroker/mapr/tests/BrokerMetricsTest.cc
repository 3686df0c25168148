// The metrics datagrams of the running broker program, received by a UDP listener on 127.0.0.1
// that stands in for the monitoring agent.

#include "FsBroker/tests/support/BrokerFixture.h"

#include "Common/Error.h"

#include "Common/tests/MetricsAgent.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Cindral;
using namespace Cindral::FsBroker::Test;

namespace {

/// The entries of a datagram: full name to the value as written (text values with quotes).
std::map<std::string, std::string> entries_of(const std::string& datagram) {
  std::map<std::string, std::string> entries;
  static const std::regex entry("\"([^\"]+)\": (\"[^\"]*\"|[-0-9.]+)");
  for (std::sregex_iterator it(datagram.begin(), datagram.end(), entry), end; it != end; ++it)
    entries[(*it)[1]] = (*it)[2];
  return entries;
}

class BrokerMetricsTest : public BrokerFixture {
protected:
  void start_publishing(int interval_ms) {
    start_broker({"--Cindral.Metrics.Ganglia.Port=" + std::to_string(agent.port()),
                  "--Cindral.Monitoring.Interval=" + std::to_string(interval_ms)},
                 true);
  }

  MetricsAgent agent;
};

TEST_F(BrokerMetricsTest, ShortIntervalPublishesTheBrokersFiguresButNoRates) {
  start_publishing(200);
  // Three failed operations, to be counted across however many intervals they straddle.
  for (int i = 0; i < 3; i++)
    ASSERT_EQ(client->open("/missing").error(), Error::FSBROKER_BAD_FILENAME);

  std::string first = agent.receive();
  ASSERT_FALSE(first.empty()) << broker->log();
  EXPECT_EQ(first.substr(0, 2), "{ ");
  EXPECT_EQ(first.substr(first.size() - 2), " }");
  auto entries = entries_of(first);
  EXPECT_EQ(entries["cn.fsbroker.type"], "\"mapr\"") << first;
  for (const char* name : {"cn.fsbroker.errors", "cn.fsbroker.syncLatency", "cn.fsbroker.cpu.sys",
                           "cn.fsbroker.cpu.user", "cn.fsbroker.memory.virtual",
                           "cn.fsbroker.memory.resident", "cn.fsbroker.version"})
    EXPECT_EQ(entries.count(name), 1u) << name << " in " << first;
  // Less than a second between publications: the rates are never published.
  for (const char* name :
       {"cn.fsbroker.syncs", "cn.fsbroker.readThroughput", "cn.fsbroker.writeThroughput"})
    EXPECT_EQ(entries.count(name), 0u) << name << " in " << first;

  // The counters start afresh with every publication: the errors add up to three.
  int errors = std::stoi(entries["cn.fsbroker.errors"]);
  while (errors < 3) {
    std::string next = agent.receive();
    ASSERT_FALSE(next.empty()) << "errors so far " << errors;
    errors += std::stoi(entries_of(next)["cn.fsbroker.errors"]);
  }
  EXPECT_EQ(errors, 3);
  EXPECT_EQ(entries_of(agent.receive())["cn.fsbroker.errors"], "0");
}

TEST_F(BrokerMetricsTest, RatesArePublishedOnceAWholeSecondHasPassed) {
  start_publishing(1000);
  int32_t fd = client->create_fd("/log");
  ASSERT_EQ(client->append(fd, std::string(1000, 'x'), true).error(), 0);

  std::string datagram = agent.receive();
  ASSERT_FALSE(datagram.empty()) << broker->log();
  auto entries = entries_of(datagram);
  // syncs is a real number, the throughputs whole megabytes per second.
  EXPECT_TRUE(std::regex_match(entries["cn.fsbroker.syncs"], std::regex("[0-9]+\\.[0-9]{6}")))
      << datagram;
  EXPECT_TRUE(std::regex_match(entries["cn.fsbroker.readThroughput"], std::regex("[0-9]+")))
      << datagram;
  EXPECT_TRUE(std::regex_match(entries["cn.fsbroker.writeThroughput"], std::regex("[0-9]+")))
      << datagram;
}

} // namespace
