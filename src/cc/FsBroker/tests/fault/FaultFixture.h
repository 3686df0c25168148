#pragma once

#include "FsBroker/tests/support/BrokerClient.h"
#include "FsBroker/tests/support/BrokerFixture.h"
#include "FsBroker/tests/support/Eventually.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Cindral::FsBroker::Test {

/// The bytes of a test file: a function of a stream number and the position in the stream, so
/// that any acknowledged range can be checked on its own.
inline uint8_t pattern_byte(uint64_t stream, uint64_t position) {
  uint64_t x = (stream + 1) * 0x9E3779B97F4A7C15ull ^ (position / 8) * 0xC2B2AE3D27D4EB4Full;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  return static_cast<uint8_t>(x >> (8 * (position % 8)));
}

inline std::vector<uint8_t> pattern(uint64_t stream, uint64_t position, size_t len) {
  std::vector<uint8_t> bytes(len);
  for (size_t i = 0; i < len; ++i)
    bytes[i] = pattern_byte(stream, position + i);
  return bytes;
}

/// A running broker program with 16 workers over a fresh root, with a directory beside the root
/// ("outside") that no request may touch. Its clients are the tests' own lean ones.
class FaultFixture : public BrokerFixture {
protected:
  void SetUp() override {
    start_program(options());
    root = broker->root();
    outside = broker->dir() + "/outside";
    std::filesystem::create_directory(outside);
  }

  /// Starts the broker again over the same root (after it was killed).
  void restart() { start_program(options()); }

  /// The content of a file under the root.
  std::vector<uint8_t> file_bytes(const std::string& name) const {
    std::string text = file_text(name);
    return std::vector<uint8_t>(text.begin(), text.end());
  }

  std::vector<std::string> options() const {
    std::vector<std::string> all = {"--workers=" + std::to_string(workers), "--reactors=4"};
    all.insert(all.end(), extra_options.begin(), extra_options.end());
    return all;
  }

  int workers = 16;
  std::vector<std::string> extra_options;
  std::string root;
  std::string outside;
};

} // namespace Cindral::FsBroker::Test
