// The broker killed with SIGKILL while synced appends are in flight: after a restart over the
// same root, every append it acknowledged is there.

#include "FaultFixture.h"

#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Parameters/Append.h"
#include "FsBroker/Lib/Response/Parameters/Append.h"

#include <csignal>
#include <map>

namespace Cindral::FsBroker::Test {
namespace {

using Lib::Protocol;

using BrokerRestartTest = FaultFixture;

TEST_F(BrokerRestartTest, SyncedAppendsAcknowledgedBeforeSigkillSurviveTheRestart) {
  constexpr uint32_t FILES = 4;
  constexpr size_t OUTSTANDING = 8;
  struct Acknowledged {
    uint32_t file;
    uint32_t sequence;
    uint64_t offset;
    uint32_t length;
  };
  // Lengths run from 512 to 30511 and depend only on file and sequence, so they can be computed
  // again when an answer comes: file 1, sequence 0 gives 512 + 7919 = 8431.
  auto length_of = [](uint32_t file, uint32_t sequence) {
    return 512u + (file * 7919u + sequence * 104729u) % 30000u;
  };

  BrokerClient client;
  client.connect(broker->port());
  ASSERT_EQ(client.mkdirs("/synced"), 0);
  int32_t fds[FILES];
  for (uint32_t f = 0; f < FILES; ++f)
    ASSERT_EQ(client.create("/synced/f" + std::to_string(f), false, &fds[f]), 0);

  std::map<uint32_t, std::pair<uint32_t, uint32_t>> pending; // id -> file, sequence
  std::vector<Acknowledged> acks;
  uint32_t next_sequence[FILES] = {};
  uint32_t turn = 0;
  bool killed = false;
  for (;;) {
    while (!killed && pending.size() < OUTSTANDING) {
      // Appends go to the files in turn, each file counting its own sequence. File and sequence
      // together seed the data, so a block found at the wrong offset does not pass for another.
      uint32_t f = turn++ % FILES;
      uint32_t seq = next_sequence[f]++;
      uint32_t len = length_of(f, seq);
      std::vector<uint8_t> data = pattern(f * 1000000 + seq, 0, len);
      Lib::Request::Parameters::Append record(fds[f], len, true);
      // Each file has its own nonzero request group, f + 1. The id is kept because answers are
      // matched by it and not by the order of sending.
      pending[client.send_request(Protocol::COMMAND_APPEND, &record, data.data(), len, f + 1)] = {
          f, seq};
    }
    // The check follows the refill, so eight appends are unanswered when the signal is sent.
    if (!killed && acks.size() >= 300) {
      broker->kill(SIGKILL);
      killed = true;
    }
    // After the kill, answers still on their way in the socket count as acknowledged too.
    BrokerResponse response;
    // Once the broker is dead, a failed receive is the normal end of the loop; before that it
    // means the connection was lost early, which the assertion after the loop reports.
    if (!client.receive(response, killed ? 2000 : BrokerClient::DEFAULT_TIMEOUT_MS))
      break;
    ASSERT_EQ(response.error(), 0) << response.error_text();
    auto it = pending.find(response.header.id);
    ASSERT_NE(it, pending.end());
    Lib::Response::Parameters::Append result;
    response.decode(result);
    ASSERT_EQ(result.get_amount(), length_of(it->second.first, it->second.second));
    acks.push_back({it->second.first, it->second.second, result.get_offset(), result.get_amount()});
    pending.erase(it);
  }
  ASSERT_TRUE(killed) << "the broker closed the connection before it was killed";
  client.close();

  // The old descriptors ended with the old broker, so the files are opened again by name.
  restart();
  BrokerClient reader;
  reader.connect(broker->port());
  int32_t read_fds[FILES];
  for (uint32_t f = 0; f < FILES; ++f)
    ASSERT_EQ(reader.open("/synced/f" + std::to_string(f), &read_fds[f]), 0);
  // Only acknowledged appends are looked up, each at its reported offset. Bytes from unanswered
  // appends may be in the files too and are not counted as errors.
  for (const auto& a : acks) {
    std::vector<uint8_t> data;
    ASSERT_EQ(reader.pread(read_fds[a.file], a.offset, a.length, data), 0);
    ASSERT_EQ(data, pattern(a.file * 1000000 + a.sequence, 0, a.length))
        << "file " << a.file << " append " << a.sequence << " at offset " << a.offset;
  }
}

} // namespace
} // namespace Cindral::FsBroker::Test
