#pragma once

#include "FsBroker/tests/support/BrokerProcess.h"
#include "FsBroker/tests/support/MessagingClient.h"
#include "FsBroker/tests/support/MessagingLayer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Cindral::FsBroker::Test {

/// A broker child process over a fresh root and, when asked, a client of the test process
/// connected to it through the messaging layer. A test may make `broker` itself before starting
/// it (another program, environment variables). The log's tail is printed when a test failed.
class BrokerFixture : public ::testing::Test {
protected:
  /// Starts the broker with the standard options and `extra`, then connects `client`.
  void start_broker(const std::vector<std::string>& extra = {}, bool publish_metrics = false) {
    start_program(extra, publish_metrics);
    if (!layer)
      layer = std::make_unique<MessagingLayer>();
    client = std::make_unique<MessagingClient>(layer->comm());
    client->connect(broker->port());
  }

  /// Starts the broker program alone, with the standard options and `extra`.
  void start_program(const std::vector<std::string>& extra = {}, bool publish_metrics = false) {
    if (!broker)
      broker = std::make_unique<BrokerProcess>();
    broker->start(extra, publish_metrics);
  }

  void TearDown() override {
    if (HasFailure() && broker)
      std::cerr << "broker log tail:\n" << broker->log_tail() << std::endl;
    // The messaging layer goes first: after it no event reaches a client any more.
    layer.reset();
    client.reset();
    broker.reset();
  }

  /// Writes a file under the broker's root, creating its directories.
  void put_file(const std::string& name, const std::string& content) const {
    std::filesystem::path path(broker->root() + "/" + name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }

  /// The content of a file under the broker's root.
  std::string file_text(const std::string& name) const {
    std::ifstream in(broker->root() + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  bool on_disk(const std::string& name) const {
    return std::filesystem::exists(broker->root() + "/" + name);
  }

  // Declared before the layer so that they are destroyed after it.
  std::unique_ptr<MessagingClient> client;
  std::unique_ptr<MessagingLayer> layer;
  std::unique_ptr<BrokerProcess> broker;
};

} // namespace Cindral::FsBroker::Test
