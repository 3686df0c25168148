#include "CommTestSupport.h"

#include "AsyncComm/Comm.h"
#include "Common/Error.h"
#include "Common/tests/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

using namespace Cindral;
using namespace Cindral::Test;

namespace {

CommBufPtr make_request(uint64_t command, uint32_t gid, const std::string& payload) {
  CommHeader header(command);
  header.gid = gid;
  CommBufPtr cbuf(new CommBuf(header, static_cast<uint32_t>(payload.size())));
  memcpy(cbuf->data_ptr, payload.data(), payload.size());
  cbuf->data_ptr += payload.size();
  return cbuf;
}

std::string payload_of(const EventPtr& event) {
  return std::string(reinterpret_cast<const char*>(event->payload), event->payload_len);
}

class CommTest : public PollModeTest {};

TEST_P(CommTest, RoundTripEchoesIdGroupAndCommand) {
  auto server = std::make_shared<EchoHandler>();
  InetAddr addr = listen_loopback(server);
  auto client = std::make_shared<Recorder>();
  ASSERT_TRUE(connect_loopback(addr, client));

  auto responses = std::make_shared<Recorder>();
  CommBufPtr first = make_request(42, 7, "hello");
  CommBufPtr second = make_request(43, 0, "");
  ASSERT_EQ(comm->send_request(CommAddress(addr), 5000, first, responses.get()), Error::OK);
  ASSERT_EQ(comm->send_request(CommAddress(addr), 5000, second, responses.get()), Error::OK);
  ASSERT_TRUE(responses->wait_for(2));

  auto events = responses->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->type, Event::MESSAGE);
  EXPECT_EQ(events[0]->header.id, first->header.id);
  EXPECT_EQ(events[1]->header.id, first->header.id + 1);
  EXPECT_EQ(events[0]->header.gid, 7u);
  EXPECT_EQ(events[0]->group_id, 7u);
  EXPECT_EQ(events[0]->header.command, 42u);
  EXPECT_EQ(events[1]->header.command, 43u);
  EXPECT_EQ(events[0]->header.flags & CommHeader::FLAG_REQUEST, 0);
  EXPECT_EQ(payload_of(events[0]), "hello");
  EXPECT_EQ(events[1]->payload_len, 0u);
  EXPECT_TRUE(SockAddrEqual()(events[0]->addr, addr));

  // The server saw requests, each with the request flag.
  auto requests = server->events();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0]->header.flags & CommHeader::FLAG_REQUEST, 0);
}

TEST_P(CommTest, RequestWithoutDispatchHandlerExpectsNoResponse) {
  auto server = std::make_shared<EchoHandler>();
  InetAddr addr = listen_loopback(server);
  auto client = std::make_shared<Recorder>();
  ASSERT_TRUE(connect_loopback(addr, client));

  CommBufPtr unanswered = make_request(1, 0, "x");
  ASSERT_EQ(comm->send_request(CommAddress(addr), 5000, unanswered, nullptr), Error::OK);
  // A request with a handler behind it: its response comes after the first one's.
  auto responses = std::make_shared<Recorder>();
  CommBufPtr answered = make_request(2, 0, "y");
  ASSERT_EQ(comm->send_request(CommAddress(addr), 5000, answered, responses.get()), Error::OK);
  ASSERT_TRUE(responses->wait_for(1));

  auto requests = server->events();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]->header.id, 0u);
  EXPECT_EQ(requests[0]->header.flags, CommHeader::FLAG_REQUEST | CommHeader::FLAG_IGNORE_RESPONSE);
  // The response to id 0 was dropped: the client's default handler saw only
  // the connection being established.
  EXPECT_EQ(client->count(), 1u);
  EXPECT_EQ(responses->count(), 1u);
}

TEST_P(CommTest, UnansweredRequestsTimeOutOldestFirst) {
  auto server = std::make_shared<Recorder>();
  InetAddr addr = listen_loopback(server);
  auto client = std::make_shared<Recorder>();
  ASSERT_TRUE(connect_loopback(addr, client));

  std::atomic<int> sequence{0};
  int long_seq = -1, short_seq = -1;
  auto long_wait = std::make_shared<Recorder>();
  auto short_wait = std::make_shared<Recorder>();
  long_wait->on_event = [&](EventPtr&) { long_seq = sequence++; };
  short_wait->on_event = [&](EventPtr&) { short_seq = sequence++; };

  CommBufPtr a = make_request(1, 0, "a");
  CommBufPtr b = make_request(2, 0, "b");
  ASSERT_EQ(comm->send_request(CommAddress(addr), 600, a, long_wait.get()), Error::OK);
  ASSERT_EQ(comm->send_request(CommAddress(addr), 50, b, short_wait.get()), Error::OK);

  ASSERT_TRUE(short_wait->wait_for(1));
  ASSERT_TRUE(long_wait->wait_for(1));
  EXPECT_EQ(long_seq, 0);
  EXPECT_EQ(short_seq, 1);
  for (auto& event : {long_wait->events()[0], short_wait->events()[0]}) {
    EXPECT_EQ(event->type, Event::ERROR);
    EXPECT_EQ(event->error, Error::REQUEST_TIMEOUT);
    EXPECT_TRUE(SockAddrEqual()(event->addr, addr));
  }
  // Nothing more arrives for them: the connection is still in use.
  EXPECT_EQ(server->count(), 2u);
}

TEST_P(CommTest, PendingRequestsFailBeforeDisconnect) {
  auto server = std::make_shared<Recorder>();
  InetAddr addr = listen_loopback(server);
  auto client = std::make_shared<Recorder>();
  ASSERT_TRUE(connect_loopback(addr, client));

  for (int i = 0; i < 3; ++i) {
    CommBufPtr cbuf = make_request(i, 0, "pending");
    ASSERT_EQ(comm->send_request(CommAddress(addr), 60000, cbuf, client.get()), Error::OK);
  }
  ASSERT_TRUE(server->wait_for(3));
  comm->close_socket(CommAddress(server->events()[0]->addr));

  ASSERT_TRUE(client->wait_for_type(Event::DISCONNECT));
  auto events = client->events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0]->type, Event::CONNECTION_ESTABLISHED);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(events[i]->type, Event::ERROR);
    EXPECT_EQ(events[i]->error, Error::COMM_BROKEN_CONNECTION);
  }
  EXPECT_EQ(events[4]->type, Event::DISCONNECT);
  EXPECT_EQ(events[4]->error, 0);

  // The server's own handler is told too, and the connection is gone for sends.
  ASSERT_TRUE(server->wait_for_type(Event::DISCONNECT));
  CommBufPtr late = make_request(9, 0, "late");
  EXPECT_EQ(comm->send_request(CommAddress(addr), 1000, late, client.get()),
            Error::COMM_NOT_CONNECTED);
}

TEST_P(CommTest, SendResponseAfterPeerLeftIsNotConnected) {
  auto server = std::make_shared<Recorder>();
  InetAddr addr = listen_loopback(server);
  auto client = std::make_shared<Recorder>();
  ASSERT_TRUE(connect_loopback(addr, client));

  CommBufPtr cbuf = make_request(5, 0, "q");
  ASSERT_EQ(comm->send_request(CommAddress(addr), 0, cbuf, nullptr), Error::OK);
  EventPtr request = server->wait_for_type(Event::MESSAGE);
  ASSERT_TRUE(request);
  CommHeader header;
  header.id = request->header.id;
  InetAddr peer = request->addr;
  // The peer's connection stays until the request in hand is done.
  request.reset();
  server->forget();
  comm->close_socket(CommAddress(addr));
  ASSERT_TRUE(server->wait_for_type(Event::DISCONNECT));

  CommBufPtr response(new CommBuf(header, 0));
  EXPECT_EQ(comm->send_response(CommAddress(peer), response), Error::COMM_NOT_CONNECTED);
}

TEST_P(CommTest, DispatchHandlersReachTheFacadeWhileItIsDestroyed) {
  // Closing the connections delivers their DISCONNECT events on the reactor threads; a dispatch
  // handler that asks for the facade then (to answer, to reconnect) gets it, and nothing waits on
  // anything else.
  auto server = std::make_shared<Recorder>();
  std::atomic<int> reached{0};
  server->on_event = [&](EventPtr& event) {
    if (event->type == Event::DISCONNECT && Comm::instance())
      ++reached;
  };
  InetAddr addr = listen_loopback(server);
  auto client = std::make_shared<Recorder>();
  ASSERT_TRUE(connect_loopback(addr, client));
  CommBufPtr cbuf = make_request(5, 0, "q");
  ASSERT_EQ(comm->send_request(CommAddress(addr), 0, cbuf, nullptr), Error::OK);
  ASSERT_TRUE(server->wait_for_type(Event::MESSAGE));
  server->forget();
  Comm::destroy();
  EXPECT_GE(reached.load(), 1);
}

TEST_P(CommTest, SecondConnectToOneAddressIsRefused) {
  auto server = std::make_shared<Recorder>();
  InetAddr addr = listen_loopback(server);

  // Racing connects: exactly one wins, the others learn that it exists.
  std::vector<std::thread> threads;
  std::atomic<int> ok{0}, already{0};
  std::vector<RecorderPtr> clients;
  for (int i = 0; i < 8; ++i)
    clients.push_back(std::make_shared<Recorder>());
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      int error = comm->connect(CommAddress(addr), CommAddress(loopback(0)), clients[i]);
      if (error == Error::OK)
        ok++;
      else if (error == Error::COMM_ALREADY_CONNECTED)
        already++;
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(already, 7);

  auto again = std::make_shared<Recorder>();
  EXPECT_EQ(comm->connect(CommAddress(addr), again), Error::COMM_ALREADY_CONNECTED);
}

TEST_P(CommTest, ConnectWithoutListenerReportsConnectError) {
  auto client = std::make_shared<Recorder>();
  InetAddr addr = loopback(free_tcp_port());
  int error = comm->connect(CommAddress(addr), CommAddress(loopback(0)), client);
  if (error == Error::OK) {
    EventPtr event = client->wait_for_type(Event::DISCONNECT);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->error, Error::COMM_CONNECT_ERROR);
  } else {
    EXPECT_EQ(error, Error::COMM_CONNECT_ERROR);
  }
}

TEST_P(CommTest, ManyClientsShareTheReactors) {
  auto server = std::make_shared<EchoHandler>();
  InetAddr addr = listen_loopback(server);

  // Each client needs its own server address: distinct listeners.
  std::vector<InetAddr> servers{addr};
  for (int i = 0; i < 3; ++i)
    servers.push_back(listen_loopback(server));
  std::vector<RecorderPtr> clients;
  for (auto& s : servers) {
    clients.push_back(std::make_shared<Recorder>());
    ASSERT_TRUE(connect_loopback(s, clients.back()));
  }
  auto responses = std::make_shared<Recorder>();
  for (int round = 0; round < 25; ++round)
    for (auto& s : servers) {
      CommBufPtr cbuf = make_request(round, 0, std::string(100, 'r'));
      ASSERT_EQ(comm->send_request(CommAddress(s), 10000, cbuf, responses.get()), Error::OK);
    }
  ASSERT_TRUE(responses->wait_for(100));
  for (auto& e : responses->events())
    EXPECT_EQ(e->type, Event::MESSAGE);
}

TEST_P(CommTest, ARequestHasExactlyOneOutcomeWhenThePeerResets) {
  // A plain server that resets each connection; requests sent around the reset
  // either fail at once (their handler then hears nothing) or get one event.
  InetAddr addr = loopback(0);
  int server = raw_listener(addr);
  ASSERT_GE(server, 0);

  for (int round = 0; round < 5; ++round) {
    auto client = std::make_shared<Recorder>();
    ASSERT_TRUE(connect_loopback(addr, client));
    int conn = accept(server, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    struct linger reset = {1, 0};
    setsockopt(conn, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    close(conn);

    std::vector<std::pair<int, RecorderPtr>> sent;
    for (int i = 0; i < 20; ++i) {
      auto outcome = std::make_shared<Recorder>();
      CommBufPtr cbuf = make_request(1, 0, std::string(1000, 'r'));
      sent.emplace_back(comm->send_request(CommAddress(addr), 60000, cbuf, outcome.get()), outcome);
    }
    // Errors for pending requests are delivered before the DISCONNECT.
    ASSERT_TRUE(client->wait_for_type(Event::DISCONNECT));
    for (auto& [error, outcome] : sent) {
      if (error == Error::OK) {
        ASSERT_EQ(outcome->count(), 1u);
        EXPECT_EQ(outcome->events()[0]->error, Error::COMM_BROKEN_CONNECTION);
      } else {
        EXPECT_EQ(outcome->count(), 0u);
      }
    }
  }
  close(server);
}

TEST_P(CommTest, ConnectAndSendRacingEachRequestHasOneOutcome) {
  // Senders hammer an address while another thread connects to it and closes the connection
  // again: a sender sees the connection only once it is polled, and every request either fails
  // at once (its handler then hears nothing) or gets exactly one event.
  auto server = std::make_shared<EchoHandler>();
  auto server_ends = std::make_shared<std::atomic<size_t>>(0);
  server->on_event = [server_ends](EventPtr& e) {
    if (e->type == Event::DISCONNECT)
      ++*server_ends;
  };
  InetAddr addr = listen_loopback(server);
  struct Sent {
    int error;
    RecorderPtr outcome;
  };
  for (int round = 0; round < 10; ++round) {
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::vector<std::vector<Sent>> sent(3);
    std::vector<std::thread> senders;
    for (auto& mine : sent)
      senders.emplace_back([&, &mine = mine] {
        size_t refused = 0;
        while (!stop && accepted < 3000) {
          auto outcome = std::make_shared<Recorder>();
          CommBufPtr cbuf = make_request(1, 0, "race");
          int error = comm->send_request(CommAddress(addr), 20000, cbuf, outcome.get());
          if (error == Error::OK)
            ++accepted;
          else if (++refused > 1000)
            continue;
          mine.push_back({error, outcome});
          if (error != Error::OK)
            std::this_thread::yield();
        }
      });
    auto client = std::make_shared<Recorder>();
    ASSERT_TRUE(connect_loopback(addr, client));
    wait_until([&] { return accepted >= 10; }, std::chrono::seconds(10));
    comm->close_socket(CommAddress(addr));
    stop = true;
    for (auto& t : senders)
      t.join();
    ASSERT_TRUE(client->wait_for_type(Event::DISCONNECT));
    // The server's side ends too, once it has answered what it read (it is read only while what
    // the server holds of it leaves room); the test must not end while the server still answers.
    ASSERT_TRUE(wait_until(
        [&] {
          server->forget();
          return *server_ends > static_cast<size_t>(round);
        },
        std::chrono::seconds(30)));

    size_t answered = 0;
    for (auto& mine : sent)
      for (auto& [error, outcome] : mine) {
        if (error == Error::OK) {
          ASSERT_TRUE(outcome->wait_for(1));
          ++answered;
        }
      }
    EXPECT_GT(answered, 0u);
    // Nothing late can come any more: the reactor of the connection delivers every event of its
    // requests, the errors of those still waiting included, before the connection's DISCONNECT,
    // which has arrived.
    for (auto& mine : sent)
      for (auto& [error, outcome] : mine)
        ASSERT_EQ(outcome->count(), error == Error::OK ? 1u : 0u) << Error::get_text(error);
  }
}

/// Starts of 16-port windows, above the ports services commonly take, that neither the kernel
/// hands out (for port 0 and for outgoing connections) nor the messaging layer picks for its own
/// local ports, so that no other test can hold a port in them.
std::vector<uint16_t> quiet_port_windows() {
  int low = 32768, high = 60999;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  if (!(range >> low >> high))
    low = 32768, high = 60999;
  std::vector<uint16_t> windows;
  for (int port = 10240; port + 16 <= 49152; port += 16)
    if (port + 16 <= low || port > high)
      windows.push_back(static_cast<uint16_t>(port));
  return windows;
}

/// Whether the probe could bind `port`: it binds with address reuse and lets go at once.
bool probe_could_bind(uint16_t port) {
  int sd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(sd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  InetAddr addr = loopback(port);
  bool bound = bind(sd, reinterpret_cast<sockaddr*>(&addr), sizeof(sockaddr_in)) == 0;
  close(sd);
  return bound;
}

TEST_P(CommTest, PortProbeSkipsPortsInUse) {
  // Listen on the first two ports of a window whose third port is free; the probe starting at
  // the first finds the third. Runs of this test at the same time start at different windows.
  std::vector<uint16_t> windows = quiet_port_windows();
  ASSERT_FALSE(windows.empty());
  uint16_t base = 0;
  int held[2] = {-1, -1};
  for (size_t i = 0; i < windows.size() && base == 0; ++i) {
    uint16_t port = windows[(getpid() + i) % windows.size()];
    InetAddr first = loopback(port), second = loopback(port + 1);
    held[0] = raw_listener(first);
    held[1] = held[0] < 0 ? -1 : raw_listener(second);
    if (held[1] >= 0 && probe_could_bind(port + 2)) {
      base = port;
    } else {
      for (int sd : held)
        if (sd >= 0)
          close(sd);
    }
  }
  ASSERT_NE(base, 0) << "every window has a port in use";
  InetAddr probe = loopback(base);
  comm->find_available_tcp_port(probe);
  EXPECT_EQ(ntohs(probe.sin_port), base + 2);
  close(held[0]);
  close(held[1]);
}

class TimerTest : public PollModeTest {};

TEST_P(TimerTest, TimersFireOnceOnTheTimerReactor) {
  auto equal_a = std::make_shared<Recorder>();
  auto equal_b = std::make_shared<Recorder>();
  auto past = std::make_shared<Recorder>();
  boost::xtime when;
  boost::xtime_get(&when, boost::TIME_UTC_);
  xtime_add_millis(when, 30);
  comm->set_timer_absolute(when, equal_a);
  comm->set_timer_absolute(when, equal_b);
  boost::xtime long_ago{};
  long_ago.sec = 1;
  comm->set_timer_absolute(long_ago, past);

  for (auto& r : {equal_a, equal_b, past}) {
    ASSERT_TRUE(r->wait_for(1));
    EXPECT_EQ(r->events()[0]->type, Event::TIMER);
  }
  // A sentinel fired later proves no timer fired twice.
  auto sentinel = std::make_shared<Recorder>();
  comm->set_timer(60, sentinel);
  ASSERT_TRUE(sentinel->wait_for(1));
  EXPECT_EQ(equal_a->count(), 1u);
  EXPECT_EQ(equal_b->count(), 1u);
  EXPECT_EQ(past->count(), 1u);
}

TEST_P(TimerTest, TimerArmedFromHandleForThePastFiresOnce) {
  auto rearmed = std::make_shared<Recorder>();
  auto first = std::make_shared<Recorder>();
  first->on_event = [&](EventPtr&) {
    boost::xtime past{};
    past.sec = 2;
    Comm::instance()->set_timer_absolute(past, rearmed);
  };
  comm->set_timer(1, first);
  ASSERT_TRUE(rearmed->wait_for(1));
  auto sentinel = std::make_shared<Recorder>();
  comm->set_timer(50, sentinel);
  ASSERT_TRUE(sentinel->wait_for(1));
  EXPECT_EQ(first->count(), 1u);
  EXPECT_EQ(rearmed->count(), 1u);
}

TEST_P(TimerTest, CancelRemovesEveryTimerOfOneHandler) {
  auto cancelled = std::make_shared<Recorder>();
  auto kept = std::make_shared<Recorder>();
  auto never_armed = std::make_shared<Recorder>();
  for (int i = 0; i < 3; ++i)
    comm->set_timer(40 + i, cancelled);
  comm->set_timer(40, kept);
  comm->cancel_timer(cancelled);
  comm->cancel_timer(never_armed);
  auto sentinel = std::make_shared<Recorder>();
  comm->set_timer(150, sentinel);
  ASSERT_TRUE(sentinel->wait_for(1));
  EXPECT_EQ(cancelled->count(), 0u);
  EXPECT_EQ(kept->count(), 1u);
}

TEST_P(TimerTest, HandlerThatSendsFromHandleDoesNotDeadlock) {
  // A dispatch handler sends a new request from its own handle(), on the
  // reactor thread that delivers the time-out of the previous one.
  auto server = std::make_shared<Recorder>();
  InetAddr addr = listen_loopback(server);
  auto client = std::make_shared<Recorder>();
  ASSERT_TRUE(connect_loopback(addr, client));

  auto chain = std::make_shared<Recorder>();
  auto remaining = std::make_shared<std::atomic<int>>(3);
  Recorder* raw_chain = chain.get();
  chain->on_event = [addr, remaining, raw_chain](EventPtr&) {
    if (--*remaining > 0) {
      CommBufPtr next = make_request(7, 0, "again");
      Comm::instance()->send_request(CommAddress(addr), 20, next, raw_chain);
    }
  };
  CommBufPtr cbuf = make_request(7, 0, "first");
  ASSERT_EQ(comm->send_request(CommAddress(addr), 20, cbuf, chain.get()), Error::OK);
  ASSERT_TRUE(chain->wait_for(3));
  for (auto& e : chain->events())
    EXPECT_EQ(e->error, Error::REQUEST_TIMEOUT);
}

CINDRAL_ALL_POLL_MODES(CommTest);
CINDRAL_ALL_POLL_MODES(TimerTest);

} // namespace
