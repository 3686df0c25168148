/*
 * Tests the Ganglia collector and the process metrics that feed it, first apart and then joined.
 * Collector tests publish to a MetricsAgent, a UDP socket on the loopback address, and compare the
 * datagram's text. Process tests mostly pass a Recorder in the collector's place, which shows the
 * name, type and order of each update without any network. The last test swaps the machine's files
 * for a CannedMachine, so that single files can be missing and processor times can be chosen.
 */
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/MetricsCollectorGanglia.h"
#include "Common/MetricsProcess.h"
#include "Common/Properties.h"
#include "Common/StatsSystem.h"
#include "Common/System.h"
#include "Common/Time.h"
#include "Common/Version.h"

#include "CannedMachine.h"
#include "LogCapture.h"
#include "MetricsAgent.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Cindral;

namespace {

// The C++ types matter as much as the values: the port is stored as uint16_t and the switch as
// bool, and the collector refuses other types, as OptionsOfTheWrongType shows.
PropertiesPtr options(uint16_t port, bool disabled = false) {
  PropertiesPtr props(new Properties);
  props->set("Cindral.Metrics.Ganglia.Port", port);
  props->set("Cindral.Metrics.Ganglia.Disable", disabled);
  return props;
}

/// The entries of a datagram, each with its kind: 0 text, 1 integer, 2 real.
struct Entry {
  int kind;
  // The whole entry as sent, with its quoted name and its value.
  std::string text;
};

// Checks the braces, then splits the body at each ", ". This works as long as no text value
// contains that sequence itself. The datagram must have at least its four framing characters; "{
// }" gives no entries.
std::vector<Entry> entries(const std::string& datagram) {
  std::vector<Entry> out;
  EXPECT_EQ("{ ", datagram.substr(0, 2));
  EXPECT_EQ(" }", datagram.substr(datagram.size() - 2));
  std::string body = datagram.substr(2, datagram.size() - 4);
  size_t pos = 0;
  // For the last entry `end` is the body's size, so `pos` moves two past it and the loop stops.
  // The test for an empty body keeps "{  }" from yielding one blank entry.
  while (!body.empty() && pos <= body.size()) {
    size_t end = body.find(", ", pos);
    if (end == std::string::npos)
      end = body.size();
    std::string text = body.substr(pos, end - pos);
    // Finds the quote that closes the name, then skips it, the colon and the blank. Only the value
    // decides the kind, so the dots in the name do no harm: "cn.c.both": 7 is an integer, 7.000000
    // a real.
    size_t colon = text.find("\": ");
    std::string value = colon == std::string::npos ? "" : text.substr(colon + 3);
    int kind = value.starts_with("\"") ? 0 : value.find('.') == std::string::npos ? 1 : 2;
    out.push_back({kind, text});
    pos = end + 2;
  }
  return out;
}

/// Records every update in order.
class Recorder : public MetricsCollector {
public:
  // The type word written by each overload lets a test see which one was called, not only the
  // value passed.
  void update(const String& name, const String& value) override {
    calls.push_back(name + " text " + value);
  }
  void update(const String& name, int16_t value) override {
    calls.push_back(name + " int16 " + std::to_string(value));
  }
  void update(const String& name, int32_t value) override {
    calls.push_back(name + " int32 " + std::to_string(value));
  }
  void update(const String& name, float value) override {
    calls.push_back(name + " float " + format("%f", value));
  }
  void update(const String& name, double value) override {
    calls.push_back(name + " double " + format("%f", value));
  }
  // Nothing to send, as tests read `calls` directly.
  void publish() override {}

  std::vector<std::string> calls;
};

} // namespace

TEST(MetricsCollectorGanglia, DatagramText) {
  MetricsAgent agent;
  PropertiesPtr props = options(agent.port());
  MetricsCollectorGanglia collector("fsbroker", props);

  // A publication without any values still sends a datagram, with empty braces.
  collector.publish();
  EXPECT_EQ("{  }", agent.receive());

  // Updated as real, integer, text but expected as text, integer, real: the kinds are sent in a
  // fixed order, whatever the order of the updates.
  collector.update("syncs", 1.5);
  collector.update("errors", 3);
  collector.update("type", String("mapr"));
  collector.publish();
  EXPECT_EQ("{ \"cn.fsbroker.type\": \"mapr\", \"cn.fsbroker.errors\": 3, "
            "\"cn.fsbroker.syncs\": 1.500000 }",
            agent.receive());
}

TEST(MetricsCollectorGanglia, KindsAndLatestValues) {
  MetricsAgent agent;
  PropertiesPtr props = options(agent.port());
  MetricsCollectorGanglia collector("c", props);
  // The casts and the f suffix choose the overload. Without them these values would go in as
  // int32_t and double.
  collector.update("small", (int16_t)-2);
  collector.update("quarter", 0.25f);
  collector.update("tenth", 0.1);
  collector.update("both", 7);
  collector.update("both", 7.0); // a second kind: sent twice
  collector.update("name", String("first"));
  collector.update("name", String("second")); // the same kind: replaced
  // Written as a subtraction because 2147483648 does not fit an int, so the smallest value cannot
  // be written as one int literal.
  collector.update("big", (int32_t)-2147483647 - 1);
  collector.publish();

  std::vector<Entry> got = entries(agent.receive());
  // Eight updates for six names give seven entries: "both" counts twice, once as an integer and
  // once as a real, while the second "name" replaces the first.
  ASSERT_EQ(7u, got.size());
  for (size_t i = 1; i < got.size(); ++i)
    EXPECT_LE(got[i - 1].kind, got[i].kind) << "texts, then integers, then reals";
  std::vector<std::string> texts;
  for (const Entry& e : got)
    texts.push_back(e.text);
  // Order within a kind is not part of what is checked, so the texts are sorted before the
  // comparison.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ((std::vector<std::string>{"\"cn.c.big\": -2147483648", "\"cn.c.both\": 7",
                                      "\"cn.c.both\": 7.000000", "\"cn.c.name\": \"second\"",
                                      "\"cn.c.quarter\": 0.250000", "\"cn.c.small\": -2",
                                      "\"cn.c.tenth\": 0.100000"}),
            texts);

  // Every value is sent again on the next publication.
  collector.update("small", (int16_t)5);
  collector.publish();
  std::string again = agent.receive();
  EXPECT_EQ(7u, entries(again).size());
  EXPECT_NE(std::string::npos, again.find("\"cn.c.small\": 5"));
}

TEST(MetricsCollectorGanglia, DisabledSendsNothing) {
  MetricsAgent agent;
  PropertiesPtr props = options(agent.port(), true);
  MetricsCollectorGanglia collector("c", props);
  collector.update("x", 1);
  collector.publish();
  collector.publish();
  // Waits 200 ms instead of the default 20 seconds, because here the timeout is the expected
  // result.
  EXPECT_EQ("", agent.receive(200));
}

TEST(MetricsCollectorGanglia, NoListenerFailsTheSendNotTheProcess) {
  MetricsAgent agent;
  uint16_t port = agent.port();
  agent.close(); // nothing listens at the port now
  PropertiesPtr props = options(port);
  MetricsCollectorGanglia collector("c", props);
  collector.update("x", 1);
  // The refusal of one datagram comes back as the error of a later send.
  int failures = 0;
  // The same collector goes on after an exception: a failed publication must not stop the later
  // ones.
  for (int i = 0; i < 6; ++i) {
    try {
      collector.publish();
    } catch (Exception& e) {
      ++failures;
      EXPECT_EQ(Error::COMM_SEND_ERROR, e.code());
      EXPECT_STREQ("Connection refused", e.what());
    }
  }
  // At least one send must report a refusal, but not all six can, since the first has no earlier
  // refusal to report.
  EXPECT_GT(failures, 0);
  EXPECT_LT(failures, 6);
}

TEST(MetricsCollectorGanglia, OptionsOfTheWrongType) {
  struct {
    const char* what;
    PropertiesPtr props;
    const char* key;
  } cases[] = {
      {"port as an int", new Properties, "Cindral.Metrics.Ganglia.Port"},
      {"switch as a text", new Properties, "Cindral.Metrics.Ganglia.Disable"},
      {"no port", new Properties, "Cindral.Metrics.Ganglia.Port"},
  };
  // Each of the first two cases has one wrong option and one right one, so the key named in the
  // message is certain. The third stays empty and must fail on the port.
  cases[0].props->set("Cindral.Metrics.Ganglia.Port", 15860);
  cases[0].props->set("Cindral.Metrics.Ganglia.Disable", false);
  cases[1].props->set("Cindral.Metrics.Ganglia.Port", (uint16_t)15860);
  cases[1].props->set("Cindral.Metrics.Ganglia.Disable", String("true"));
  for (auto& c : cases) {
    try {
      MetricsCollectorGanglia collector("c", c.props);
      ADD_FAILURE() << c.what << ": nothing thrown";
    } catch (Exception& e) {
      EXPECT_EQ(Error::CONFIG_GET_ERROR, e.code()) << c.what;
      // Only the start of the message, up to the key, is fixed; the reason after it is left open.
      EXPECT_EQ(0u, std::string(e.what()).find(std::string("getting value of '") + c.key + "': "))
          << c.what << ": " << e.what();
    }
  }
}

TEST(MetricsProcess, CpuPercent) {
  struct {
    uint64_t used_ms;
    int32_t cores;
    int64_t interval_ms;
    int32_t percent;
  } cases[] = {
      {500, 4, 2000, 6},                     // (500 / 4 x 100) / 2000 in whole numbers
      {1000, 1, 1000, 100}, {3, 4, 1000, 0}, // whole milliseconds per core first
      {500, 4, 0, 0},                        // no interval
      {500, 4, -1000, 0},                    // a clock stepped back
      {500, 0, 1000, 50},                    // no processors reported: taken as one
  };
  // The first row gives 500 / 4 = 125 ms per processor, and 12500 / 2000 = 6.25 is cut to 6. An
  // interval of zero or less gives 0 instead of a division.
  for (const auto& c : cases)
    EXPECT_EQ(c.percent, MetricsProcess::cpu_percent(c.used_ms, c.cores, c.interval_ms))
        << c.used_ms << " " << c.cores << " " << c.interval_ms;
}

TEST(MetricsProcess, CollectsTheProcessFigures) {
  MetricsProcess metrics;
  Recorder recorder;
  metrics.collect(get_ts64(), &recorder);
  // The count is asserted first because the checks below index all seven calls.
  ASSERT_EQ(7u, recorder.calls.size());
  const char* names[] = {"cpu.sys int32 ",         "cpu.user int32 ",
                         "memory.virtual double ", "memory.resident double ",
                         "memory.heap double ",    "memory.heapSlack double ",
                         "version text "};
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(0u, recorder.calls[i].find(names[i])) << recorder.calls[i];
  EXPECT_EQ(std::string("version text ") + version_string(), recorder.calls[6]);

  // The memory figures as the process statistics give them.
  StatsSystem stats(StatsSystem::PROC);
  // Repeats the reduction to float and the division by 1024 expected of memory.virtual. The
  // tolerance of 0.01 leaves room for the process growing between the two readings.
  double gib = (double)(float)stats.proc_stat.vm_size / 1024;
  EXPECT_NEAR(gib, std::stod(recorder.calls[2].substr(strlen(names[2]))), 0.01);
  EXPECT_GT(gib, 0.0);
}

TEST(MetricsProcess, SameInstantGivesNoProcessorFigures) {
  MetricsProcess metrics;
  Recorder recorder;
  int64_t now = get_ts64();
  metrics.collect(now, &recorder);
  // Burn some processor time, then collect again at the same instant.
  volatile uint64_t sink = 0;
  // The volatile sink keeps the compiler from removing the loop, so processor time really is used.
  for (int i = 0; i < 20000000; ++i)
    sink = sink + i;
  // Dropping the first collection makes entries 0 and 1 those of the second. Its interval is zero,
  // so both figures must be 0 however much time the loop took.
  recorder.calls.clear();
  metrics.collect(now, &recorder);
  EXPECT_EQ("cpu.sys int32 0", recorder.calls[0]);
  EXPECT_EQ("cpu.user int32 0", recorder.calls[1]);
}

TEST(MetricsProcess, PublishedThroughTheCollector) {
  MetricsAgent agent;
  PropertiesPtr props = options(agent.port());
  MetricsCollectorGanglia collector("fsbroker", props);
  MetricsProcess metrics;
  // The figures and the separately added "type" go into one collector and must leave in one
  // datagram.
  metrics.collect(get_ts64(), &collector);
  collector.update("type", String("mapr"));
  collector.publish();
  std::string datagram = agent.receive();
  for (const char* name : {"\"cn.fsbroker.cpu.sys\": ", "\"cn.fsbroker.cpu.user\": ",
                           "\"cn.fsbroker.memory.virtual\": ", "\"cn.fsbroker.memory.resident\": ",
                           "\"cn.fsbroker.memory.heap\": ", "\"cn.fsbroker.memory.heapSlack\": ",
                           "\"cn.fsbroker.version\": \"", "\"cn.fsbroker.type\": \"mapr\""})
    EXPECT_NE(std::string::npos, datagram.find(name)) << name << " in " << datagram;
}

TEST(MetricsProcess, FiguresThatCannotBeReadAreLeftOut) {
  // The unchanging facts come from the live machine, read before the canned one stands in.
  const int32_t cores = System::cpu_info().total_cores;
  System::proc_info();
  // The order in these lists counts, since the names are compared as a sequence: the processor and
  // memory figures that could be read, then the three that are given in every case.
  const std::vector<std::string> cpu = {"cpu.sys", "cpu.user"};
  const std::vector<std::string> memory = {"memory.virtual", "memory.resident"};
  const std::vector<std::string> always = {"memory.heap", "memory.heapSlack", "version"};
  struct {
    std::vector<std::string> removed;
    std::vector<std::string> given;
    const char* warning; // "" for none
  } cases[] = {
      {{}, {"cpu.sys", "cpu.user", "memory.virtual", "memory.resident"}, ""},
      {{"/proc/self/stat"}, memory, "cpu.sys, cpu.user not sampled"},
      {{"/proc/self/statm"}, cpu, "memory.virtual, memory.resident not sampled"},
      {{"/proc/self/stat", "/proc/self/statm"},
       {},
       "cpu.sys, cpu.user, memory.virtual, memory.resident not sampled this interval - No such "
       "file or directory"},
  };
  for (const auto& c : cases) {
    // The canned machine has no command line and no executable link either: a collection
    // must not need them.
    CannedMachine machine;
    // Built while the canned files are still complete; the files of the case are removed only
    // afterwards, so it is the collection that misses them.
    MetricsProcess metrics;
    for (const std::string& path : c.removed)
      machine.remove(path);
    // Starts after the set-up, so the text holds only what is logged from here on.
    LogCapture capture;
    Recorder recorder;
    metrics.collect(get_ts64(), &recorder);
    std::vector<std::string> names;
    for (const std::string& call : recorder.calls)
      names.push_back(call.substr(0, call.find(' ')));
    std::vector<std::string> expected = c.given;
    expected.insert(expected.end(), always.begin(), always.end());
    EXPECT_EQ(expected, names) << c.warning;
    if (*c.warning) {
      // One warning covers the whole collection: with both files gone, all four names stand in a
      // single line.
      EXPECT_EQ(1u, capture.count("WARN")) << capture.text();
      EXPECT_TRUE(capture.contains(c.warning)) << capture.text();
    } else {
      EXPECT_EQ("", capture.text());
    }
  }

  // After a collection without processor times, the next one covers the time since the last
  // that had them: half the capacity of every processor over the whole span, not all of it
  // over the second half.
  CannedMachine machine;
  // Must be built before the stat file goes, because the times read by then are the base for the
  // final figure.
  MetricsProcess metrics;
  const int64_t start = get_ts64();
  const int64_t span_ms = 100000;
  machine.remove("/proc/self/stat");
  Recorder recorder;
  // Times are in nanoseconds, hence the factor of a million. Passing a later time stands in for
  // waiting 50 seconds.
  metrics.collect(start + span_ms / 2 * 1000000, &recorder);
  // A little over half, so that a few milliseconds more of span do not change the figure.
  uint64_t used_ms = (uint64_t)cores * (span_ms / 2 + span_ms / 200);
  // 2500 ms of user time in the canned file, at 100 ticks a second.
  machine.write("/proc/self/stat", "1234 (prog) S 1 1234 1234 0 -1 4194560 500 0 7 0 " +
                                       std::to_string(250 + used_ms / 10) + " 125 0 0 20 0\n");
  recorder.calls.clear();
  metrics.collect(start + span_ms * 1000000, &recorder);
  // With the file back, all seven figures are given again.
  ASSERT_EQ(7u, recorder.calls.size());
  EXPECT_EQ("cpu.user int32 50", recorder.calls[1]);
}
