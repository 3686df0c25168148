#pragma once

#include "FsBroker/tests/support/BrokerClient.h"
#include "FsBroker/tests/support/BrokerProcess.h"
#include "FsBroker/tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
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

/// The whole content of a host file.
inline std::vector<uint8_t> file_content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Waits, within a bounded time, until `done` holds; true when it did.
inline bool eventually(const std::function<bool()>& done, int timeout_ms = 30000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

/// A running broker program over a fresh root directory, with a directory beside the root that
/// no request may touch.
class BrokerFixture : public ::testing::Test {
protected:
  void SetUp() override {
    root = dir.path() + "/root";
    outside = dir.path() + "/outside";
    std::filesystem::create_directory(root);
    std::filesystem::create_directory(outside);
    broker =
        std::make_unique<BrokerProcess>(CINDRAL_BROKER_PROGRAM, root, dir.path() + "/broker.log");
    broker->add_option("--workers=" + std::to_string(workers));
    broker->add_option("--reactors=4");
    broker->start();
  }

  void TearDown() override {
    if (::testing::Test::HasFailure() && broker)
      std::cerr << "broker log tail:\n" << broker->log_tail() << std::endl;
    broker.reset();
  }

  /// Starts the broker again over the same root (after it was killed).
  void restart() {
    broker =
        std::make_unique<BrokerProcess>(CINDRAL_BROKER_PROGRAM, root, dir.path() + "/broker.log");
    broker->add_option("--workers=" + std::to_string(workers));
    broker->add_option("--reactors=4");
    broker->start();
  }

  /// The files the broker holds open below the root.
  std::vector<std::string> open_files_below_root() const {
    std::vector<std::string> below;
    std::string canonical = std::filesystem::canonical(root).string() + "/";
    for (auto& path : broker->open_files())
      if (path.compare(0, canonical.size(), canonical) == 0)
        below.push_back(path);
    return below;
  }

  int workers = 16;
  TempDir dir{"fsbroker-fault"};
  std::string root;
  std::string outside;
  std::unique_ptr<BrokerProcess> broker;
};

} // namespace Cindral::FsBroker::Test
