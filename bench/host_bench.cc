// Host records, addresses and time stamps on the paths that run per request
// or per timer.
#include "Common/CpuInfo.h"
#include "Common/InetAddr.h"
#include "Common/SockAddrMap.h"
#include "Common/System.h"
#include "Common/Time.h"

#include <benchmark/benchmark.h>

#include <sstream>

using namespace Cindral;

// After the first fill an accessor is one lock and one unlock.
static void BM_CachedCpuInfo(benchmark::State& state) {
  // This call does the first fill outside the timed loop.
  System::cpu_info();
  for (auto _ : state)
    benchmark::DoNotOptimize(System::cpu_info().total_cores);
}
BENCHMARK(BM_CachedCpuInfo);

static void BM_ParseIpv4(benchmark::State& state) {
  sockaddr_in addr;
  for (auto _ : state)
    benchmark::DoNotOptimize(InetAddr::parse_ipv4("10.1.2.3", 15863, addr, 0));
}
BENCHMARK(BM_ParseIpv4);

static void BM_FormatAddress(benchmark::State& state) {
  InetAddr addr(0x0A010203, 15863);
  for (auto _ : state)
    benchmark::DoNotOptimize(InetAddr::format(addr, ':'));
}
BENCHMARK(BM_FormatAddress);

static void BM_AddressHash(benchmark::State& state) {
  InetAddr addr(0x0A010203, 15863);
  SockAddrHash hash;
  for (auto _ : state)
    benchmark::DoNotOptimize(hash(addr));
}
BENCHMARK(BM_AddressHash);

static void BM_AddMillis(benchmark::State& state) {
  boost::xtime t;
  t.sec = 1234567890;
  t.nsec = 0;
  for (auto _ : state) {
    // A fresh copy gives each addition the same start: 1234567890 s plus 1500 ms is 1234567891 s
    // and 500000000 ns, so both fields change.
    boost::xtime expiry = t;
    benchmark::DoNotOptimize(xtime_add_millis(expiry, 1500));
  }
}
BENCHMARK(BM_AddMillis);

static void BM_HiresTimestamp(benchmark::State& state) {
  std::ostringstream out;
  for (auto _ : state) {
    // Emptying the stream keeps its text from growing with each iteration, which would add the
    // cost of a longer and longer buffer to the time stamp's.
    out.str("");
    hires_ts(out);
  }
}
BENCHMARK(BM_HiresTimestamp);

BENCHMARK_MAIN();
