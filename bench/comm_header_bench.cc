// Encoding and decoding of the 38-byte message header (checksum included).

#include "AsyncComm/CommHeader.h"

#include <benchmark/benchmark.h>

#include <cstring>

using namespace Cindral;

namespace {

CommHeader sample_header() {
  CommHeader header(0x1122334455667788ULL, 30000);
  header.flags = CommHeader::FLAG_REQUEST;
  header.id = 0x01020304;
  header.gid = 7;
  header.total_len = 4096;
  return header;
}

// The buffer and the sample header are set up once; the loop times `encode` alone.
void BM_HeaderEncode(benchmark::State& state) {
  CommHeader header = sample_header();
  uint8_t buf[CommHeader::FIXED_LENGTH];
  for (auto _ : state) {
    // `encode` moves the pointer it is given, so each iteration starts again from `buf`.
    uint8_t* ptr = buf;
    header.encode(&ptr);
    benchmark::DoNotOptimize(buf);
  }
  state.SetBytesProcessed(state.iterations() * CommHeader::FIXED_LENGTH);
}
BENCHMARK(BM_HeaderEncode);

void BM_HeaderEncodeDecode(benchmark::State& state) {
  CommHeader header = sample_header();
  uint8_t buf[CommHeader::FIXED_LENGTH];
  CommHeader decoded;
  for (auto _ : state) {
    uint8_t* out = buf;
    // Decoding clears the checksum field of its input, so the bytes must be encoded anew before
    // every decode; this is why decoding is timed together with encoding.
    header.encode(&out);
    const uint8_t* in = buf;
    // `decode` takes its cursor and byte count by address, so both are set again for each pass.
    size_t remaining = sizeof(buf);
    decoded.decode(&in, &remaining);
    benchmark::DoNotOptimize(decoded.header_checksum);
  }
  state.SetBytesProcessed(state.iterations() * CommHeader::FIXED_LENGTH);
}
BENCHMARK(BM_HeaderEncodeDecode);

} // namespace

BENCHMARK_MAIN();
