// Clients that vanish: killed in the middle of appends, connecting and leaving over and over with
// files open, or resetting the connection in the middle of an answer. The broker must keep every
// acknowledged byte, close what they left open, and say which answers it could not deliver.

#include "FaultFixture.h"

#include "Common/Error.h"
#include "Common/String.h"
#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Parameters/Append.h"
#include "FsBroker/Lib/Request/Parameters/Pread.h"
#include "FsBroker/Lib/Response/Parameters/Append.h"

#include <csignal>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace Cindral::FsBroker::Test {
namespace {

using Lib::Protocol;

/// What the appending child reports for every append the broker answered.
struct Acknowledged {
  uint32_t file;
  uint32_t sequence;
  uint64_t offset;
  uint32_t length;
};

constexpr uint32_t FILES = 3;
constexpr int OUTSTANDING = 6;

uint32_t append_length(uint32_t file, uint32_t sequence) {
  static const uint32_t sizes[] = {1, 100, 4096, 65536, 777, 20000, 3};
  return sizes[(file + sequence) % 7];
}

/// The appending client, run in a child process until it is killed: it keeps several appends
/// in flight over three files (one request group per file, so that each file's appends run in
/// order) and writes one record to `report` for each answer. Exits 2 on any failure.
[[noreturn]] void append_until_killed(uint16_t port, int report) {
  try {
    BrokerClient client;
    client.connect(port);
    if (client.mkdirs("/killed") != 0)
      _exit(2);
    int32_t fds[FILES];
    for (uint32_t f = 0; f < FILES; ++f)
      if (client.create("/killed/f" + std::to_string(f), false, &fds[f]) != 0)
        _exit(2);
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> pending; // id -> file, sequence
    uint32_t next_sequence[FILES] = {0, 0, 0};
    uint32_t turn = 0;
    for (;;) {
      while (pending.size() < OUTSTANDING) {
        uint32_t f = turn++ % FILES;
        uint32_t seq = next_sequence[f]++;
        uint32_t len = append_length(f, seq);
        std::vector<uint8_t> data = pattern(f * 1000000 + seq, 0, len);
        Lib::Request::Parameters::Append record(fds[f], len, false);
        uint32_t id =
            client.send_request(Protocol::COMMAND_APPEND, &record, data.data(), len, f + 1);
        pending[id] = {f, seq};
      }
      BrokerResponse response;
      if (!client.receive(response) || response.error() != 0)
        _exit(2);
      auto it = pending.find(response.header.id);
      if (it == pending.end())
        _exit(2);
      Lib::Response::Parameters::Append result;
      response.decode(result);
      Acknowledged ack{it->second.first, it->second.second, result.get_offset(),
                       result.get_amount()};
      pending.erase(it);
      if (write(report, &ack, sizeof ack) != sizeof ack)
        _exit(2);
    }
  } catch (...) {
    _exit(2);
  }
}

using ClientFaultTest = FaultFixture;

TEST_F(ClientFaultTest, KilledClientLosesNoAcknowledgedAppendAndLeavesNoFileOpen) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    append_until_killed(broker->port(), pipe_fds[1]);
  }
  close(pipe_fds[1]);

  std::vector<Acknowledged> acks;
  Acknowledged ack;
  while (acks.size() < 400 && read(pipe_fds[0], &ack, sizeof ack) == sizeof ack)
    acks.push_back(ack);
  ASSERT_EQ(acks.size(), 400u) << "the appending client stopped early";
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  while (read(pipe_fds[0], &ack, sizeof ack) == sizeof ack)
    acks.push_back(ack);
  close(pipe_fds[0]);

  EXPECT_TRUE(eventually([&] { return broker->open_files_below_root().empty(); }))
      << "the broker still holds files of the lost client open";

  std::vector<uint8_t> content[FILES];
  for (uint32_t f = 0; f < FILES; ++f)
    content[f] = file_bytes("killed/f" + std::to_string(f));
  uint64_t acknowledged_bytes[FILES] = {0, 0, 0};
  for (const auto& a : acks) {
    ASSERT_LT(a.file, FILES);
    ASSERT_EQ(a.length, append_length(a.file, a.sequence));
    ASSERT_LE(a.offset + a.length, content[a.file].size())
        << "file " << a.file << " append " << a.sequence << " is missing";
    std::vector<uint8_t> expected = pattern(a.file * 1000000 + a.sequence, 0, a.length);
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), content[a.file].begin() + a.offset))
        << "file " << a.file << " append " << a.sequence << " differs at offset " << a.offset;
    acknowledged_bytes[a.file] += a.length;
  }
  // The acknowledged appends of one file do not overlap: together they fit in the file.
  for (uint32_t f = 0; f < FILES; ++f)
    EXPECT_LE(acknowledged_bytes[f], content[f].size());
}

TEST_F(ClientFaultTest, AnAnswerCutOffByAResetIsReportedLikeAFailedSend) {
  // The answer to a large read leaves through the socket over time, written by whichever thread
  // finds room; the client resets the connection once its first bytes have come. The log names
  // the answer that could not be delivered, as it does when a send fails at once.
  put_file("big", std::string(8 << 20, 'b'));
  BrokerClient client;
  client.connect(broker->port());
  int32_t fd = 0;
  ASSERT_EQ(client.open("/big", &fd), 0);
  Lib::Request::Parameters::Pread record(fd, 0, 8 << 20, true);
  client.send_request(Protocol::COMMAND_PREAD, &record);
  ASSERT_TRUE(eventually([&] { return client.bytes_waiting() > 0; }));
  client.reset();
  std::string line = format("Problem sending response for pread(%d, 0, %d) - %s", fd, 8 << 20,
                            Error::get_text(Error::COMM_BROKEN_CONNECTION));
  EXPECT_TRUE(broker->wait_for_log(line)) << broker->log_tail();
}

TEST_F(ClientFaultTest, ThousandConnectionsWithOpenFilesLeaveNoDescriptorBehind) {
  {
    BrokerClient client;
    client.connect(broker->port());
    ASSERT_EQ(client.mkdirs("/cycles"), 0);
    int32_t fd;
    ASSERT_EQ(client.create("/cycles/shared", true, &fd), 0);
    uint64_t offset;
    ASSERT_EQ(client.append(fd, "seed", 4, false, &offset), 0);
    ASSERT_EQ(client.close_file(fd), 0);
  }
  ASSERT_TRUE(eventually([&] { return broker->open_files_below_root().empty(); }));
  // The count once the warm-up connection is gone. A descriptor that the broker holds for a
  // moment (a connection on its way out) may leave later; a leak of one per cycle cannot hide.
  size_t start = broker->descriptor_count();

  for (int cycle = 0; cycle < 1000; ++cycle) {
    BrokerClient client;
    client.connect(broker->port());
    int32_t writer, reader;
    ASSERT_EQ(client.create("/cycles/c" + std::to_string(cycle % 10), false, &writer), 0);
    uint64_t offset;
    ASSERT_EQ(client.append(writer, "0123456789abcdef", 16, false, &offset), 0);
    ASSERT_EQ(client.open("/cycles/shared", &reader), 0);
    // Half of the clients leave with an orderly close, half with a reset.
    if (cycle % 2)
      client.reset();
    else
      client.close();
  }

  EXPECT_TRUE(eventually([&] { return broker->descriptor_count() <= start; }))
      << "descriptors: " << start << " before, " << broker->descriptor_count() << " after";
  EXPECT_TRUE(broker->open_files_below_root().empty());
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(std::filesystem::file_size(root + "/cycles/c" + std::to_string(i)), 100u * 16);
}

} // namespace
} // namespace Cindral::FsBroker::Test
