// READs that race on one descriptor: pipelined without a request group, several run at once, and
// every answer's offset must be where the bytes that came with it lie in the file. Run in each
// waiting mechanism the broker program can be given (edge-triggered epoll, its default, and
// poll(); level-triggered epoll is only chosen on kernels older than 2.6.17).

#include "FaultFixture.h"

#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Parameters/Read.h"

#include <cstring>
#include <map>
#include <ostream>
#include <set>

namespace Cindral::FsBroker::Test {
namespace {

/// A waiting mechanism of the broker's reactors, and the options that choose it.
struct PollingMode {
  const char* name;
  std::vector<std::string> options;
};

void PrintTo(const PollingMode& mode, std::ostream* os) {
  *os << mode.name;
}

constexpr uint32_t READS = 3000;
constexpr uint32_t READ_SIZE = 4096;
constexpr size_t WINDOW = 256;

class ReadOffsetTest : public FaultFixture, public ::testing::WithParamInterface<PollingMode> {
protected:
  void SetUp() override {
    extra_options = GetParam().options;
    FaultFixture::SetUp();
  }
};

TEST_P(ReadOffsetTest, PipelinedReadsOnOneDescriptorAnswerWhereTheirBytesLie) {
  std::vector<uint8_t> content = pattern(0, 0, size_t{READS} * READ_SIZE);
  put_file("read", std::string(content.begin(), content.end()));
  BrokerClient client;
  client.connect(broker->port());
  int32_t fd;
  ASSERT_EQ(client.open("/read", &fd), 0);

  size_t answered = 0;
  size_t wrong = 0;
  std::set<uint64_t> offsets;
  std::set<uint32_t> pending;
  uint32_t sent = 0;
  while (sent < READS || !pending.empty()) {
    while (sent < READS && pending.size() < WINDOW) {
      Lib::Request::Parameters::Read record(fd, READ_SIZE);
      pending.insert(client.send_request(Lib::Protocol::COMMAND_READ, &record));
      ++sent;
    }
    BrokerResponse response;
    ASSERT_TRUE(client.receive(response)) << "no answer after " << answered;
    ASSERT_EQ(pending.erase(response.header.id), 1u) << "an answer to no request";
    ASSERT_EQ(response.error(), 0) << response.describe();
    ++answered;
    uint64_t offset = response.offset();
    std::string data = response.data();
    if (data.size() != READ_SIZE || offset + data.size() > content.size() ||
        std::memcmp(data.data(), content.data() + offset, data.size()) != 0)
      ++wrong;
    offsets.insert(offset);
  }
  EXPECT_EQ(wrong, 0u) << "of " << answered << " answers";
  // Each read took the next piece of the file: no two answered the same place.
  EXPECT_EQ(offsets.size(), size_t{READS});
  EXPECT_EQ(client.close_file(fd), 0);
}

INSTANTIATE_TEST_SUITE_P(PollingModes, ReadOffsetTest,
                         ::testing::Values(PollingMode{"EdgeTriggeredEpoll", {}},
                                           PollingMode{"Poll", {"--Comm.UsePoll=true"}}),
                         [](const ::testing::TestParamInfo<PollingMode>& info) {
                           return info.param.name;
                         });

} // namespace
} // namespace Cindral::FsBroker::Test
