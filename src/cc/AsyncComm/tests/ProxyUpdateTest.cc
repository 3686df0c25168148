/*
 * Sends proxy map updates over real loopback connections, in each poll mode. An update from the
 * master this process connected to names a live connection and, on deletion, closes it; an update
 * on an accepted connection has no effect. Raw sockets play the far side, so the tests can write
 * the update bytes themselves, while Recorder handlers let them wait for what follows on other
 * threads.
 */
#include "CommTestSupport.h"

#include "AsyncComm/Timer.h"
#include "Common/Error.h"

#include <gtest/gtest.h>

using namespace Cindral;
using namespace Cindral::Test;

namespace {

std::vector<uint8_t> update_message(const std::string& text) {
  CommHeader header;
  header.flags = CommHeader::FLAG_PROXY_MAP_UPDATE;
  return encode_message(header, text);
}

// One line of update text; passing `--DELETED--` as the host makes it a removal.
std::string line(const char* proxy, const char* host, const InetAddr& addr) {
  return std::string(proxy) + "\t" + host + "\t" + InetAddr::format(addr, ':') + "\n";
}

class ProxyUpdateTest : public PollModeTest {};

TEST_P(ProxyUpdateTest, UpdatesFromTheProxyMasterNameAndRetireConnections) {
  // A plain socket plays the proxy master this process connects to.
  InetAddr master_addr = loopback(0);
  // The listener starts from port 0, so the system picks a port; the connect below needs the
  // chosen one in `master_addr`.
  int master = raw_listener(master_addr);
  ASSERT_GE(master, 0);
  auto to_master = std::make_shared<Recorder>();
  ASSERT_TRUE(connect_loopback(master_addr, to_master));
  // The kernel completes the connect from the listen backlog, so accepting afterwards works.
  int master_conn = accept(master, nullptr, nullptr);
  ASSERT_GE(master_conn, 0);

  // An ordinary connection that the master will name.
  auto echo = std::make_shared<EchoHandler>();
  InetAddr server = listen_loopback(echo);
  auto client = std::make_shared<Recorder>();
  ASSERT_TRUE(connect_loopback(server, client));

  auto bytes = update_message(line("alpha", "host1", server));
  ASSERT_TRUE(write_all(master_conn, bytes.data(), bytes.size()));
  Timer timer(10000);
  // The update is read on another thread; without this wait the lookup could run before the name
  // is known.
  ASSERT_TRUE(comm->wait_for_proxy_load(timer));
  InetAddr translated;
  ASSERT_TRUE(comm->translate_proxy("alpha", &translated));
  EXPECT_TRUE(SockAddrEqual()(translated, server));

  // The named connection is reached by its name and carries it in its events.
  CommAddress by_name;
  by_name.set_proxy("alpha");
  auto responses = std::make_shared<Recorder>();
  CommBufPtr cbuf(new CommBuf(CommHeader(3), 0));
  ASSERT_EQ(comm->send_request(by_name, 5000, cbuf, responses.get()), Error::OK);
  ASSERT_TRUE(responses->wait_for(1));
  ASSERT_NE(responses->events()[0]->proxy, nullptr);
  EXPECT_STREQ(responses->events()[0]->proxy, "alpha");

  // Deleting the name retires the connection.
  bytes = update_message(line("alpha", "--DELETED--", server));
  ASSERT_TRUE(write_all(master_conn, bytes.data(), bytes.size()));
  // Waiting for the disconnect also orders the lookup below after the removal. The event still
  // carries the name that was just deleted.
  EventPtr disconnect = client->wait_for_type(Event::DISCONNECT);
  ASSERT_TRUE(disconnect);
  EXPECT_STREQ(disconnect->proxy, "alpha");
  EXPECT_FALSE(comm->translate_proxy("alpha", nullptr));
  close(master_conn);
  close(master);
}

TEST_P(ProxyUpdateTest, UpdatesOnAcceptedConnectionsAreDropped) {
  auto echo = std::make_shared<EchoHandler>();
  InetAddr victim = listen_loopback(echo);
  auto client = std::make_shared<Recorder>();
  ASSERT_TRUE(connect_loopback(victim, client));

  auto server = std::make_shared<Recorder>();
  InetAddr addr = listen_loopback(server);
  int sd = raw_connect(addr);
  ASSERT_GE(sd, 0);
  // The first line would name the victim's connection and the second would retire it, so applying
  // this update would show up as a lost connection.
  auto bytes = update_message(line("beta", "host", victim) + line("beta", "--DELETED--", victim));
  CommHeader request(1);
  request.flags = CommHeader::FLAG_REQUEST;
  auto after = encode_message(request, "after");
  // Both messages go out in one stream, which keeps their order: once the request arrives, the
  // update before it has been handled.
  bytes.insert(bytes.end(), after.begin(), after.end());
  ASSERT_TRUE(write_all(sd, bytes.data(), bytes.size()));

  // The request behind the update arrives: the update has been seen and dropped.
  EventPtr message = server->wait_for_type(Event::MESSAGE);
  ASSERT_TRUE(message);
  // Only the request reached the handler; the update was not passed on as an event.
  EXPECT_EQ(server->count(), 1u);
  EXPECT_FALSE(comm->translate_proxy("beta", nullptr));
  // The victim's connection is untouched.
  auto responses = std::make_shared<Recorder>();
  CommBufPtr cbuf(new CommBuf(CommHeader(3), 0));
  ASSERT_EQ(comm->send_request(CommAddress(victim), 5000, cbuf, responses.get()), Error::OK);
  ASSERT_TRUE(responses->wait_for(1));
  EXPECT_EQ(responses->events()[0]->type, Event::MESSAGE);
  // A retired connection would have added a DISCONNECT to this count.
  EXPECT_EQ(client->count(), 1u);
  close(sd);
}

CINDRAL_ALL_POLL_MODES(ProxyUpdateTest);

} // namespace
