// Connection events other than requests, delivered straight to the handler.

#include "FsBroker/Lib/ConnectionHandler.h"

#include "Common/tests/LogCapture.h"
#include "RecordingBroker.h"

#include "AsyncComm/ApplicationQueue.h"
#include "Common/InetAddr.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Cindral;
using namespace Cindral::FsBroker::Lib;
using Cindral::FsBroker::Lib::Testing::RecordingBroker;

namespace {

// Hands events to a ConnectionHandler without a network: a null pointer as its first argument is
// enough for the events used here. The members are initialised in declaration order, so m_broker
// must stay ahead of m_broker_ptr, and that one and m_queue ahead of m_handler. m_broker is a
// plain view, for the tests, of the object that m_broker_ptr holds.
class ConnectionHandlerTest : public ::testing::Test {
protected:
  ConnectionHandlerTest()
      : m_broker(new RecordingBroker), m_broker_ptr(m_broker),
        m_queue(std::make_shared<ApplicationQueue>(1)),
        m_handler(std::make_shared<ConnectionHandler>(nullptr, m_queue, m_broker_ptr)) {}

  void deliver(Event::Type type, const InetAddr& from, int error = 0) {
    EventPtr event = std::make_shared<Event>(type, from, error);
    m_handler->handle(event);
  }

  RecordingBroker* m_broker;
  BrokerPtr m_broker_ptr;
  ApplicationQueuePtr m_queue;
  DispatchHandlerPtr m_handler;
  InetAddr m_client{"10.0.0.1", 4000};
};

} // namespace

TEST_F(ConnectionHandlerTest, OnlyDisconnectClosesTheClientsFiles) {
  int mine1 = m_broker->add_file(m_client);
  int mine2 = m_broker->add_file(m_client);
  // The two foreign files differ from the client in the port alone or the host alone, so matching
  // on only one part of the address would close one of them.
  int other_port = m_broker->add_file(InetAddr("10.0.0.1", 4001));
  int other_host = m_broker->add_file(InetAddr("10.0.0.2", 4000));

  LogCapture log(Logger::Priority::INFO);
  deliver(Event::ERROR, m_client, Error::COMM_BROKEN_CONNECTION);
  deliver(Event::TIMER, m_client);
  deliver(Event::CONNECTION_ESTABLISHED, m_client);
  for (int fd : {mine1, mine2, other_port, other_host})
    EXPECT_TRUE(m_broker->is_open(fd)) << fd;
  EXPECT_EQ(log.count("Removing handle"), 0u);

  deliver(Event::DISCONNECT, m_client);
  EXPECT_FALSE(m_broker->is_open(mine1));
  EXPECT_FALSE(m_broker->is_open(mine2));
  EXPECT_TRUE(m_broker->is_open(other_port));
  EXPECT_TRUE(m_broker->is_open(other_host));
  // One line per closed file: mine1 and mine2.
  EXPECT_EQ(log.count("because of lost owning client connection"), 2u);
}
