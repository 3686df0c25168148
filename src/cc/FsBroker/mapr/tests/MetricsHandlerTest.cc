/*
 * Feeds fixed counters and an interval to MetricsHandler::update_collector and compares what it
 * hands to a collector. The collector here keeps each value as text in a map, so a case can check
 * names, values and number types in one comparison. No handler object or clock is involved.
 */
#include "FsBroker/Lib/MetricsHandler.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace Cindral;
using Cindral::FsBroker::Lib::MetricsHandler;

namespace {

/// Remembers the latest value given under each name, as text.
class RecordingCollector : public MetricsCollector {
public:
  void update(const String& name, const String& value) override { values[name] = value; }
  void update(const String& name, int16_t value) override { values[name] = std::to_string(value); }
  void update(const String& name, int32_t value) override { values[name] = std::to_string(value); }
  // to_string writes six decimals for a real number and none for an integer, so the expected
  // "1.500000" also checks the type.
  void update(const String& name, float value) override { values[name] = std::to_string(value); }
  void update(const String& name, double value) override { values[name] = std::to_string(value); }
  void publish() override {}

  std::map<std::string, std::string> values;
};

struct Case {
  const char* what;
  // The cases show the order: bytes written, bytes read, total sync latency in ms, syncs, errors.
  MetricsHandler::Counters counters;
  int64_t elapsed_millis;
  std::map<std::string, std::string> expected;
};

} // namespace

TEST(MetricsHandlerTest, PublishesCountersOverTheInterval) {
  // Integer results are cut, not rounded: 2,500,000 bytes in 2 s are 1.25 MB/s, published as 1,
  // and 7 ms over 3 syncs give 2. The interval is cut first: 3900 ms count as 3 s, so 9,000,000
  // bytes give 3, where 3.9 s would give 2.
  const Case cases[] = {
      {"no activity over a second",
       {},
       1000,
       {{"errors", "0"},
        {"syncLatency", "0"},
        {"syncs", "0.000000"},
        {"readThroughput", "0"},
        {"writeThroughput", "0"}}},
      {"2,500,000 bytes read in 2 s",
       {0, 2500000, 0, 0, 0},
       2000,
       {{"errors", "0"},
        {"syncLatency", "0"},
        {"syncs", "0.000000"},
        {"readThroughput", "1"},
        {"writeThroughput", "0"}}},
      {"syncs of 1, 2 and 4 ms in 2 s",
       {0, 0, 7, 3, 0},
       2000,
       {{"errors", "0"},
        {"syncLatency", "2"},
        {"syncs", "1.500000"},
        {"readThroughput", "0"},
        {"writeThroughput", "0"}}},
      {"writes and errors over 3.9 s count as 3 s",
       {9000000, 0, 0, 0, 4},
       3900,
       {{"errors", "4"},
        {"syncLatency", "0"},
        {"syncs", "0.000000"},
        {"readThroughput", "0"},
        {"writeThroughput", "3"}}},
      {"under a second publishes no rates",
       {5000000, 5000000, 5, 5, 1},
       500,
       {{"errors", "1"}, {"syncLatency", "1"}}},
  };
  for (const Case& c : cases) {
    RecordingCollector collector;
    MetricsHandler::update_collector(collector, c.counters, c.elapsed_millis);
    // Whole maps are compared, so a rate published for the 500 ms case would fail as an extra
    // entry.
    EXPECT_EQ(collector.values, c.expected) << c.what;
  }
}
