// Speed of the foundation pieces on the messaging path: the header checksum,
// message formatting, stream-form log lines and the serialization primitives.
#include "Common/Checksum.h"
#include "Common/FixedOstream.h"
#include "Common/Serialization.h"
#include "Common/String.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace Cindral;

static void BM_Fletcher32(benchmark::State& state) {
  std::vector<uint8_t> data(state.range(0), 0xA5);
  for (auto _ : state)
    benchmark::DoNotOptimize(fletcher32(data.data(), data.size()));
  state.SetBytesProcessed(state.iterations() * data.size());
}
// 38 bytes is the length of the message header; the largest size is 1 MiB.
BENCHMARK(BM_Fletcher32)->Arg(38)->Arg(4096)->Arg(1 << 20);

static void BM_FormatShort(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(format("Need %lu bytes but only %lu remain", 4ul, 3ul));
}
BENCHMARK(BM_FormatShort);

// The result has 4002 characters, the text and its two brackets, as a contrast to the short
// message above.
static void BM_FormatLong(benchmark::State& state) {
  String text(4000, 'x');
  for (auto _ : state)
    benchmark::DoNotOptimize(format("<%s>", text.c_str()));
}
BENCHMARK(BM_FormatLong);

static void BM_FixedOstreamLine(benchmark::State& state) {
  for (auto _ : state) {
    char buf[4096];
    // A new stream per iteration starts each line at the front of `buf`.
    FixedOstream out(buf, sizeof(buf));
    out << "append fd=" << 17 << " amount=" << 65536 << " sync=" << 1;
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_FixedOstreamLine);

static void BM_Vi64RoundTrip(benchmark::State& state) {
  // Room for 64 values of at most 10 bytes, which is what 64 bits need at 7 bits per byte.
  uint8_t buf[10 * 64];
  for (auto _ : state) {
    uint8_t* w = buf;
    // `%` binds tighter than `<<`, so the shift is `i % 57`: 3 becomes 24, 56 becomes 56 << 56,
    // which still fits in 64 bits, and 57 stays 57. The values thus vary widely in encoded length.
    for (uint64_t i = 0; i < 64; ++i)
      Serialization::encode_vi64(&w, i << i % 57);
    const uint8_t* r = buf;
    // Exactly the bytes written are decoded; the loop ends when `decode_vi64` has used them up.
    size_t remain = w - buf;
    uint64_t sum = 0;
    while (remain)
      sum += Serialization::decode_vi64(&r, &remain);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_Vi64RoundTrip);

BENCHMARK_MAIN();
