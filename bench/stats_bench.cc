// The statistics and metrics work of one monitoring interval: sampling the
// process, building and publishing the datagram, and the statistics
// record's byte form.
#include "Common/MetricsCollectorGanglia.h"
#include "Common/MetricsProcess.h"
#include "Common/ProcStat.h"
#include "Common/Properties.h"
#include "Common/StatsSystem.h"
#include "Common/Time.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

using namespace Cindral;

namespace {

class NullCollector : public MetricsCollector {
public:
  void update(const String&, const String&) override {}
  void update(const String&, int16_t) override {}
  void update(const String&, int32_t) override {}
  void update(const String&, float) override {}
  void update(const String&, double) override {}
  void publish() override {}
};

} // namespace

static void BM_ProcStatRefresh(benchmark::State& state) {
  ProcStat stat;
  for (auto _ : state)
    benchmark::DoNotOptimize(stat.refresh().vm_size);
}
BENCHMARK(BM_ProcStatRefresh);

// What the broker's timer does for the process figures every interval.
static void BM_MetricsProcessCollect(benchmark::State& state) {
  MetricsProcess metrics;
  NullCollector collector;
  for (auto _ : state)
    metrics.collect(get_ts64(), &collector);
}
BENCHMARK(BM_MetricsProcessCollect);

// Building and sending a datagram of the broker's size (13 figures) to a
// local socket that drains nothing: the send cost, not the agent's.
static void BM_GangliaPublish(benchmark::State& state) {
  int sink = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(sink, (sockaddr*)&addr, sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(sink, (sockaddr*)&addr, &len);
  int size = 1 << 20;
  setsockopt(sink, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));

  PropertiesPtr props(new Properties);
  props->set("Cindral.Metrics.Ganglia.Port", (uint16_t)ntohs(addr.sin_port));
  props->set("Cindral.Metrics.Ganglia.Disable", false);
  MetricsCollectorGanglia collector("fsbroker", props);
  MetricsProcess metrics;
  metrics.collect(get_ts64(), &collector);
  collector.update("type", String("mapr"));
  for (const char* name : {"errors", "syncLatency", "readThroughput", "writeThroughput"})
    collector.update(name, 12345);
  collector.update("syncs", 1.5);
  char buf[65536];
  for (auto _ : state) {
    collector.publish();
    state.PauseTiming();
    while (recv(sink, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
    }
    state.ResumeTiming();
  }
  close(sink);
}
BENCHMARK(BM_GangliaPublish);

static void BM_StatsSystemEncodeDecode(benchmark::State& state) {
  StatsSystem stats(StatsSystem::PROCINFO | StatsSystem::PROC);
  std::vector<uint8_t> bytes(stats.encoded_length());
  StatsSystem decoded(0);
  for (auto _ : state) {
    uint8_t* p = bytes.data();
    stats.encode(&p);
    const uint8_t* q = bytes.data();
    size_t remain = bytes.size();
    decoded.decode(&q, &remain);
    benchmark::DoNotOptimize(decoded.proc_stat.cpu_user);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_StatsSystemEncodeDecode);

BENCHMARK_MAIN();
