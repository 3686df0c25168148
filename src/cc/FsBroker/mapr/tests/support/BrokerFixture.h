#pragma once

#include "FsBroker/mapr/tests/support/BrokerClient.h"
#include "FsBroker/mapr/tests/support/BrokerProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Cindral::FsBroker::EndToEnd {

/// A broker child process over a fresh root, and a client of the test process connected to it.
class BrokerFixture : public ::testing::Test {
protected:
  /// Starts the broker with the standard options and `extra`, then connects the client. A test
  /// may make `broker` itself first (another program, environment variables).
  void start_broker(const std::vector<std::string>& extra = {}, bool publish_metrics = false) {
    if (!broker)
      broker = std::make_unique<BrokerProcess>();
    broker->start(extra, publish_metrics);
    if (!layer)
      layer = std::make_unique<MessagingLayer>();
    client = std::make_unique<BrokerClient>(layer->comm());
    client->connect(broker->port());
  }

  void TearDown() override {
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
  std::unique_ptr<BrokerClient> client;
  std::unique_ptr<MessagingLayer> layer;
  std::unique_ptr<BrokerProcess> broker;
};

} // namespace Cindral::FsBroker::EndToEnd
