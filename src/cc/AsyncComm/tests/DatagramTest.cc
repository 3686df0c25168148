/*
 * Exercises the datagram sockets and the raw registered sockets of Comm in each poll mode.
 * Datagrams go out through Comm or through a plain kernel socket, and a Recorder on the receiving
 * port collects what the reactors deliver. For raw sockets, one end of a socket pair is registered
 * with a PairHandler while the test writes to or closes the other end. Results arrive on other
 * threads, so a test waits on its Recorder or PairHandler before it checks them.
 */
#include "CommTestSupport.h"

#include "AsyncComm/IOHandler.h"
#include "AsyncComm/RawSocketHandler.h"
#include "Common/Error.h"
#include "Common/tests/Monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>

using namespace Cindral;
using namespace Cindral::Test;

namespace {

class DatagramTest : public PollModeTest {
protected:
  /// A datagram socket on a loopback port chosen by the kernel.
  CommAddress open_datagram(const RecorderPtr& recorder) {
    CommAddress addr(loopback(0));
    // The address goes in with port 0 and is expected back with the port the kernel bound, so
    // callers can use it as destination or as source.
    comm->create_datagram_receive_socket(addr, 0, recorder);
    return addr;
  }

  static void send_raw(const CommAddress& to, const std::vector<uint8_t>& bytes) {
    int sd = socket(AF_INET, SOCK_DGRAM, 0);
    sendto(sd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to.inet),
           sizeof(sockaddr_in));
    close(sd);
  }
};

TEST_P(DatagramTest, DatagramsCarryWholeMessages) {
  auto a = std::make_shared<Recorder>();
  auto b = std::make_shared<Recorder>();
  CommAddress a_addr = open_datagram(a);
  CommAddress b_addr = open_datagram(b);
  ASSERT_NE(ntohs(a_addr.inet.sin_port), 0);

  for (const std::string payload : {"hello", ""}) {
    CommHeader header(11);
    CommBufPtr cbuf(new CommBuf(header, static_cast<uint32_t>(payload.size())));
    memcpy(cbuf->data_ptr, payload.data(), payload.size());
    cbuf->data_ptr += payload.size();
    ASSERT_EQ(comm->send_datagram(b_addr, a_addr, cbuf), Error::OK);
  }
  ASSERT_TRUE(b->wait_for(2));
  auto events = b->events();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(events[0]->payload), events[0]->payload_len),
            "hello");
  // No flags were set above, yet the message must arrive marked as a request that expects no
  // response.
  EXPECT_EQ(events[0]->header.flags, CommHeader::FLAG_REQUEST | CommHeader::FLAG_IGNORE_RESPONSE);
  EXPECT_EQ(events[1]->payload_len, 0u);
  EXPECT_TRUE(SockAddrEqual()(events[0]->addr, a_addr.inet));
}

TEST_P(DatagramTest, MalformedDatagramsAreDroppedAndTheSocketGoesOn) {
  auto b = std::make_shared<Recorder>();
  CommAddress b_addr = open_datagram(b);

  CommHeader header(3);
  auto valid = encode_message(header, "ok");
  auto bad_checksum = valid;
  // Byte 20 lies inside the 38-byte header, so one flipped bit there makes the header checksum
  // wrong.
  bad_checksum[20] ^= 1;
  auto short_datagram = std::vector<uint8_t>(valid.begin(), valid.begin() + 20);
  auto long_header = valid;
  long_header[1] = 60; // announces more header than the datagram holds
  auto tiny_header = valid;
  // Byte 1 is the header length; 10 is less than the 38 bytes of the fixed header.
  tiny_header[1] = 10;

  for (auto& bytes : {bad_checksum, short_datagram, long_header, tiny_header, valid})
    send_raw(b_addr, bytes);
  ASSERT_TRUE(b->wait_for(1));
  // A sentinel proves nothing else was delivered before it.
  send_raw(b_addr, valid);
  ASSERT_TRUE(b->wait_for(2));
  EXPECT_EQ(b->count(), 2u);
  for (auto& e : b->events())
    EXPECT_EQ(e->type, Event::MESSAGE);
}

TEST_P(DatagramTest, SendFromUnregisteredAddressIsNotConnected) {
  // The second address is the sender's. Nothing was opened on port 1 through Comm, so the call
  // itself must report the error.
  CommBufPtr cbuf(new CommBuf(CommHeader(1), 0));
  EXPECT_EQ(comm->send_datagram(CommAddress(loopback(9)), CommAddress(loopback(1)), cbuf),
            Error::COMM_NOT_CONNECTED);
}

/// Serves one end of a socket pair: reads what arrives and either keeps going
/// or gives up once it has read something.
class PairHandler : public RawSocketHandler {
public:
  explicit PairHandler(bool keep) : m_keep(keep) {}
  // Reads until the socket is empty, which edge-triggered polling needs because leftover bytes
  // raise no new event; the descriptor must be non-blocking, or the last read would hold up the
  // reactor. The result says whether to stay registered: with m_keep false it turns false once one
  // read has succeeded.
  bool handle(int sd, int events) override {
    if (events & IOHandler::POLL_READ) {
      char buf[64];
      while (read(sd, buf, sizeof(buf)) > 0)
        m_monitor.change([&] { reads++; });
    }
    return m_keep || reads == 0;
  }
  // The descriptor is stored before the count goes up, inside the monitor, so a waiter that sees
  // deregistered above 0 also finds deregistered_sd set.
  void deregister(int sd) override {
    m_monitor.change([&] {
      deregistered_sd = sd;
      deregistered++;
    });
  }
  bool wait_for(const std::function<bool()>& done) {
    return m_monitor.wait(done, std::chrono::seconds(10));
  }
  int poll_interest(int) override { return IOHandler::POLL_READ; }

  std::atomic<int> reads{0};
  std::atomic<int> deregistered{0};
  std::atomic<int> deregistered_sd{-1};

private:
  bool m_keep;
  Monitor m_monitor;
};

TEST_P(DatagramTest, RawSocketEndsWhenItsCallbackGivesUpAndStaysOpen) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  fcntl(pair[0], F_SETFL, O_NONBLOCK);
  PairHandler handler(false);
  CommAddress addr(loopback(40001));
  ASSERT_EQ(comm->register_socket(pair[0], addr, &handler), Error::OK);
  EXPECT_EQ(comm->register_socket(pair[0], addr, &handler), 48);

  ASSERT_EQ(write(pair[1], "x", 1), 1);
  ASSERT_TRUE(handler.wait_for([&] { return handler.deregistered > 0; }));
  EXPECT_EQ(handler.deregistered, 1);
  EXPECT_EQ(handler.deregistered_sd, pair[0]);
  // The layer never closes a caller's socket.
  EXPECT_NE(fcntl(pair[0], F_GETFD), -1);
  close(pair[0]);
  close(pair[1]);
}

TEST_P(DatagramTest, RawSocketEndsOnHangUp) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  fcntl(pair[0], F_SETFL, O_NONBLOCK);
  PairHandler handler(true);
  ASSERT_EQ(comm->register_socket(pair[0], CommAddress(loopback(40002)), &handler), Error::OK);
  ASSERT_EQ(write(pair[1], "abc", 3), 3);
  ASSERT_TRUE(handler.wait_for([&] { return handler.reads > 0; }));
  close(pair[1]);
  // With m_keep true, handle() returns true even at end of file, so this deregistration must come
  // from Comm noticing the hang-up.
  ASSERT_TRUE(handler.wait_for([&] { return handler.deregistered > 0; }));
  EXPECT_EQ(handler.deregistered, 1);
  EXPECT_NE(fcntl(pair[0], F_GETFD), -1);
  close(pair[0]);
}

CINDRAL_ALL_POLL_MODES(DatagramTest);

} // namespace
