/*
 * Exercises the map that finds connection handlers by address: aliases, checkout counts, takeover
 * of an address already in use, proxy names and timed waits. The fixture starts reactors for each
 * test and builds handlers over socket pairs, so the loopback addresses serve only as keys. A
 * handler that is inserted and polled ends by being decommissioned, in the test or in the
 * teardown, while one that was refused or removed again is deleted by the test itself.
 */
#include "CommTestSupport.h"

#include "AsyncComm/HandlerMap.h"
#include "AsyncComm/IOHandlerAccept.h"
#include "AsyncComm/IOHandlerData.h"
#include "Common/Error.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace Cindral;
using namespace Cindral::Test;

namespace {

class HandlerMapTest : public ::testing::Test {
protected:
  void SetUp() override {
    start_reactors(PollMode::ET);
    map = ReactorRunner::handler_map;
  }
  void TearDown() override {
    // Retires whatever a test left registered and waits for it before the reactors are destroyed.
    map->decomission_all();
    map->wait_for_empty();
    map.reset();
    ReactorFactory::destroy();
  }

  /// A connected, polled data handler over one end of a socket pair, known
  /// under addr; its dispatch handler records what it is told.
  IOHandlerData* make_handler(const InetAddr& addr, const RecorderPtr& recorder,
                              bool accepted = true) {
    int pair[2];
    // ASSERT_EQ would return without a value, which a function returning a pointer does not allow.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    // The far end stays open until the fixture is destroyed, so a DISCONNECT seen by a test does
    // not stem from the peer closing.
    m_peers.push_back(pair[1]);
    return new IOHandlerData(pair[0], addr, recorder, accepted);
  }

  std::shared_ptr<HandlerMap> map;
  std::vector<int> m_peers;

  // Runs after TearDown, when the map has already been emptied.
  ~HandlerMapTest() override {
    for (int sd : m_peers)
      close(sd);
  }
};

TEST_F(HandlerMapTest, AliasIsASecondKey) {
  auto recorder = std::make_shared<Recorder>();
  InetAddr a = loopback(1001), b = loopback(1002);
  IOHandlerData* handler = make_handler(a, recorder);
  ASSERT_EQ(map->insert_handler(handler), Error::OK);

  // The first call makes b a second key; the repeat fails because b is taken, and the third
  // because 1003 names no handler.
  EXPECT_EQ(map->set_alias(a, b), Error::OK);
  EXPECT_EQ(map->set_alias(a, b), Error::COMM_CONFLICTING_ADDRESS);
  EXPECT_EQ(map->set_alias(loopback(1003), loopback(1004)), Error::COMM_NOT_CONNECTED);

  EXPECT_EQ(map->contains_data_handler(CommAddress(b)), Error::OK);
  // Registered is not yet usable: senders get the handler only once it is polled.
  IOHandlerData* found = handler;
  // found starts out non-null, so the next check shows that a failed checkout clears it.
  EXPECT_EQ(map->checkout_handler(CommAddress(b), &found), Error::COMM_NOT_CONNECTED);
  EXPECT_EQ(found, nullptr);

  // Removal by handler drops both keys and leaves the object to the test, which deletes it.
  EXPECT_EQ(map->remove_handler(handler), Error::OK);
  EXPECT_EQ(map->contains_data_handler(CommAddress(a)), Error::COMM_NOT_CONNECTED);
  EXPECT_EQ(map->contains_data_handler(CommAddress(b)), Error::COMM_NOT_CONNECTED);
  delete handler;
}

TEST_F(HandlerMapTest, RemovalWaitsForTheLastCheckIn) {
  auto recorder = std::make_shared<Recorder>();
  InetAddr a = loopback(2001);
  IOHandlerData* handler = make_handler(a, recorder);
  // The true checks the handler out on insertion; with the checkout below, the count is 2.
  ASSERT_EQ(map->insert_handler(handler, true), Error::OK);
  ASSERT_EQ(handler->start_polling(IOHandler::POLL_READ | IOHandler::POLL_WRITE), Error::OK);
  IOHandlerData* second = nullptr;
  ASSERT_EQ(map->checkout_handler(CommAddress(a), &second), Error::OK);
  EXPECT_EQ(handler->reference_count(), 2u);
  EXPECT_FALSE(map->destroy_ok(handler)); // registered

  map->decomission_handler(handler);
  map->decomission_handler(handler); // harmless
  EXPECT_TRUE(handler->is_decomissioned());
  EXPECT_FALSE(map->destroy_ok(handler)); // still checked out twice
  IOHandlerData* none = nullptr;
  EXPECT_EQ(map->checkout_handler(CommAddress(a), &none), Error::COMM_NOT_CONNECTED);

  // The first of two check-ins takes the count from 2 to 1, so the handler must still stay.
  map->decrement_reference_count(handler);
  EXPECT_FALSE(map->destroy_ok(handler));
  // A sender that passed the check before the decommission sees it refused.
  CommBufPtr cbuf(new CommBuf(CommHeader(1), 0));
  cbuf->write_header_and_reset();
  EXPECT_EQ(handler->send_message(cbuf), Error::COMM_NOT_CONNECTED);
  EXPECT_EQ(recorder->count(), 0u);

  map->decrement_reference_count(handler); // the last check-in schedules the purge
  // The handler may be gone from here on, so only the recorder is consulted.
  EventPtr disconnect = recorder->wait_for_type(Event::DISCONNECT);
  ASSERT_TRUE(disconnect);
  EXPECT_EQ(disconnect->error, 0);
  map->wait_for_empty();
  // Decommissioning twice still gave a single event.
  EXPECT_EQ(recorder->count(), 1u);
}

TEST_F(HandlerMapTest, DuplicateAddressIsRefusedOrReplacesAStaleConnection) {
  auto old_recorder = std::make_shared<Recorder>();
  auto new_recorder = std::make_shared<Recorder>();
  InetAddr a = loopback(3001);
  IOHandlerData* stale = make_handler(a, old_recorder);
  ASSERT_EQ(map->insert_handler(stale), Error::OK);
  ASSERT_EQ(stale->start_polling(IOHandler::POLL_READ | IOHandler::POLL_WRITE), Error::OK);

  IOHandlerData* refused = make_handler(a, new_recorder);
  // Without the third argument, a second handler for a taken address is turned away.
  EXPECT_EQ(map->insert_handler(refused), Error::COMM_ALREADY_CONNECTED);
  delete refused;

  IOHandlerData* fresh = make_handler(a, new_recorder);
  // With the third argument true, the accepted newcomer takes the address and the stale handler is
  // disconnected.
  EXPECT_EQ(map->insert_handler(fresh, false, true), Error::OK);
  ASSERT_EQ(fresh->start_polling(IOHandler::POLL_READ | IOHandler::POLL_WRITE), Error::OK);
  EXPECT_TRUE(old_recorder->wait_for_type(Event::DISCONNECT));

  IOHandlerData* found = nullptr;
  ASSERT_EQ(map->checkout_handler(CommAddress(a), &found), Error::OK);
  EXPECT_EQ(found, fresh);
  map->decrement_reference_count(found);
  // Neither the refused handler's deletion nor the takeover reported anything to the new recorder.
  EXPECT_EQ(new_recorder->count(), 0u);

  // A connection this process opened is not displaced by an accepted one.
  InetAddr b = loopback(3002);
  IOHandlerData* outgoing = make_handler(b, old_recorder, false);
  ASSERT_EQ(map->insert_handler(outgoing), Error::OK);
  ASSERT_EQ(outgoing->start_polling(IOHandler::POLL_READ | IOHandler::POLL_WRITE), Error::OK);
  IOHandlerData* intruder = make_handler(b, new_recorder);
  EXPECT_EQ(map->insert_handler(intruder, true, true), Error::COMM_ALREADY_CONNECTED);
  // A refused insertion leaves no reference behind, although a checkout was requested with it.
  EXPECT_EQ(intruder->reference_count(), 0u);
  delete intruder;
  ASSERT_EQ(map->checkout_handler(CommAddress(b), &found), Error::OK);
  EXPECT_EQ(found, outgoing);
  map->decrement_reference_count(found);
  map->decomission_handler(outgoing);
}

TEST_F(HandlerMapTest, ProxyNamesAreTranslatedOnlyForConnections) {
  CommAddress proxy;
  proxy.set_proxy("nobody");
  IOHandlerData* data = nullptr;
  IOHandlerAccept* accept = nullptr;
  // The pointer type selects the overload: a data handler lookup reports an unknown proxy name as
  // invalid, while the listener lookup below merely finds nothing.
  EXPECT_EQ(map->checkout_handler(proxy, &data), Error::COMM_INVALID_PROXY);
  EXPECT_EQ(map->contains_data_handler(proxy), Error::COMM_INVALID_PROXY);
  EXPECT_EQ(map->checkout_handler(proxy, &accept), Error::COMM_NOT_CONNECTED);
  EXPECT_FALSE(map->translate_proxy_address(proxy, nullptr));
}

TEST_F(HandlerMapTest, WaitingForAProxyMapTimesOut) {
  Timer timer(100);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(map->wait_for_proxy_map(timer));
  // Allows 5 ms of slack below the timer's 100 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
  map->wait_for_empty(); // nothing decommissioned: returns at once
}

} // namespace
