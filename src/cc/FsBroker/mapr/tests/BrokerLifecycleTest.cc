// The life of open files and of the broker program itself: files closed when their client is
// lost, a file held by a read in progress, and the shutdown command.

#include "FsBroker/tests/support/BrokerClient.h"
#include "FsBroker/tests/support/BrokerFixture.h"
#include "FsBroker/tests/support/CallGate.h"
#include "FsBroker/tests/support/Eventually.h"

#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Parameters/Open.h"
#include "FsBroker/Lib/Request/Parameters/Read.h"

#include "Common/Error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <sys/wait.h>

using namespace Cindral;
using namespace Cindral::FsBroker::Test;

namespace {

namespace Params = Cindral::FsBroker::Lib::Request::Parameters;
using BrokerProtocol = Cindral::FsBroker::Lib::Protocol;

const char* PURGE_LINE = "from open file map because of lost owning client connection";

size_t occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
    ++count;
  return count;
}

class BrokerLifecycleTest : public BrokerFixture {
protected:
  /// Starts the fault-injecting broker with a gate on the cluster call `call`.
  void start_gated_broker(const std::vector<std::string>& extra = {},
                          const std::string& call = "hdfsRead") {
    broker = std::make_unique<BrokerProcess>(faulty_broker_program());
    gate = std::make_unique<CallGate>(call, broker->dir() + "/gate");
    broker->set_env("CINDRAL_TEST_HDFS_GATE", gate->setting());
    start_broker(extra);
  }

  std::unique_ptr<CallGate> gate;
};

TEST_F(BrokerLifecycleTest, LostConnectionClosesExactlyItsOwnFiles) {
  start_broker();
  put_file("a", "A");
  put_file("c", "C");
  int32_t a = client->open_fd("/a");
  client->create_fd("/b");
  BrokerClient other;
  other.connect(broker->port());
  int32_t c;
  ASSERT_EQ(other.open("/c", &c), 0);
  ASSERT_TRUE(broker->holds_open("a") && broker->holds_open("b") && broker->holds_open("c"));

  other.close();
  EXPECT_TRUE(eventually([&] { return !broker->holds_open("c"); }));
  EXPECT_TRUE(broker->holds_open("a"));
  EXPECT_TRUE(broker->holds_open("b"));
  EXPECT_EQ(client->read(a, 10).data(), "A");
  EXPECT_EQ(occurrences(broker->log(), PURGE_LINE), 1u) << broker->log();

  client->close();
  EXPECT_TRUE(eventually([&] { return !broker->holds_open("a") && !broker->holds_open("b"); }));
  EXPECT_TRUE(eventually([&] { return occurrences(broker->log(), PURGE_LINE) == 3; }))
      << broker->log();
}

TEST_F(BrokerLifecycleTest, CloseDuringAReadAnswersAtOnceAndTheReadKeepsTheFile) {
  start_gated_broker();
  put_file("slow", "data");
  int32_t fd = client->open_fd("/slow");
  PendingResponsePtr read = client->send(BrokerProtocol::COMMAND_READ, Params::Read(fd, 10));
  ASSERT_TRUE(gate->wait_for_reader());

  EXPECT_EQ(client->close_file(fd).error(), 0);
  EXPECT_FALSE(read->answered());
  EXPECT_TRUE(broker->holds_open("slow"));
  // The descriptor is gone for new requests.
  EXPECT_EQ(client->seek(fd, 0).error(), Error::FSBROKER_BAD_FILE_HANDLE);

  gate->release();
  BrokerResponse answer = read->wait();
  EXPECT_EQ(answer.data(), "data");
  EXPECT_TRUE(eventually([&] { return !broker->holds_open("slow"); }));
}

TEST_F(BrokerLifecycleTest, LostClientsFileStaysOpenUntilItsReadEnds) {
  start_gated_broker();
  put_file("slow", "data");
  int32_t fd = client->open_fd("/slow");
  PendingResponsePtr read = client->send(BrokerProtocol::COMMAND_READ, Params::Read(fd, 10));
  ASSERT_TRUE(gate->wait_for_reader());

  // The client's last request is still answered: its connection, and with it its files, stay
  // until the read ends.
  client->close();
  EXPECT_TRUE(broker->holds_open("slow"));
  EXPECT_EQ(broker->log().find(PURGE_LINE), std::string::npos);

  gate->release();
  ASSERT_TRUE(broker->wait_for_log(PURGE_LINE)) << broker->log();
  EXPECT_TRUE(eventually([&] { return !broker->holds_open("slow"); }));
}

TEST_F(BrokerLifecycleTest, OpenAnsweredToALostClientLeavesNoFileOpen) {
  start_gated_broker({"--logging-level=debug"}, "hdfsOpenFile");
  put_file("late", "x");
  PendingResponsePtr open = client->send(BrokerProtocol::COMMAND_OPEN, Params::Open("/late", 0, 0));
  ASSERT_TRUE(gate->wait_for_reader());
  client->close();

  // The open succeeds after its client has sent its last byte; the descriptor goes with the
  // connection once the answer has left.
  gate->release();
  ASSERT_TRUE(broker->wait_for_log("open(/late) = 1")) << broker->log();
  ASSERT_TRUE(broker->wait_for_log("Closing all open handles")) << broker->log();
  EXPECT_TRUE(eventually([&] { return !broker->holds_open("late"); }));
}

struct ShutdownCase {
  const char* name;
  std::vector<uint8_t> flags;
  bool immediate;
};

void PrintTo(const ShutdownCase& c, std::ostream* os) {
  *os << c.name;
}

class BrokerShutdownTest : public BrokerLifecycleTest,
                           public ::testing::WithParamInterface<ShutdownCase> {};

// One worker, held by a read at the gate; a STATUS waits in the queue behind it when the
// SHUTDOWN arrives.
TEST_P(BrokerShutdownTest, AnswersClosesFilesRemovesThePidFileAndExitsZero) {
  start_gated_broker({"--workers=1"});
  std::ifstream pid_in(broker->pid_file());
  pid_t written_pid = 0;
  pid_in >> written_pid;
  EXPECT_EQ(written_pid, broker->pid());

  put_file("slow", "data");
  put_file("idle", "x");
  int32_t fd = client->open_fd("/slow");
  client->open_fd("/idle");
  PendingResponsePtr read = client->send(BrokerProtocol::COMMAND_READ, Params::Read(fd, 10));
  ASSERT_TRUE(gate->wait_for_reader());
  PendingResponsePtr queued = client->send(BrokerProtocol::COMMAND_STATUS, std::vector<uint8_t>());

  BrokerResponse answer = client->send_shutdown(GetParam().flags)->wait();
  EXPECT_EQ(answer.error(), 0) << answer.describe();
  // Files nobody uses are closed before the answer; the one the read holds stays open.
  EXPECT_FALSE(broker->holds_open("idle"));
  EXPECT_TRUE(broker->holds_open("slow"));

  // The request in hand ends normally in either case.
  gate->release();
  EXPECT_EQ(read->wait().data(), "data");
  BrokerResponse status = queued->wait();
  if (GetParam().immediate)
    EXPECT_FALSE(status.received()) << status.describe();
  else
    EXPECT_EQ(status.error(), 0) << status.describe();

  int wait_status = broker->wait_exit();
  ASSERT_TRUE(WIFEXITED(wait_status)) << wait_status;
  EXPECT_EQ(WEXITSTATUS(wait_status), 0);
  EXPECT_FALSE(std::filesystem::exists(broker->pid_file()));
  EXPECT_TRUE(client->wait_disconnected());
}

INSTANTIATE_TEST_SUITE_P(Flags, BrokerShutdownTest,
                         ::testing::Values(ShutdownCase{"Immediate", {0x01, 0x00}, true},
                                           ShutdownCase{"NoFlags", {0x00, 0x00}, false},
                                           ShutdownCase{"OneByteCountsAsNoFlags", {0x01}, false},
                                           ShutdownCase{"EmptyPayload", {}, false},
                                           ShutdownCase{"OtherBitsOnly", {0xfe, 0xff}, false}),
                         [](const ::testing::TestParamInfo<ShutdownCase>& info) {
                           return info.param.name;
                         });

} // namespace
