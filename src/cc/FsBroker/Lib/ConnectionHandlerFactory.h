/*
 * Keeps what a connection handler is built from until a client connects.
 */
#pragma once

#include "FsBroker/Lib/Broker.h"

#include "AsyncComm/ApplicationQueue.h"
#include "AsyncComm/Comm.h"
#include "AsyncComm/ConnectionHandlerFactory.h"
#include "AsyncComm/DispatchHandler.h"

namespace Cindral::FsBroker::Lib {

/// Gives each accepted client connection its own `ConnectionHandler`.
class ConnectionHandlerFactory : public Cindral::ConnectionHandlerFactory {
public:
  ConnectionHandlerFactory(Comm* comm, ApplicationQueuePtr& app_queue, BrokerPtr& broker)
      : m_comm(comm), m_app_queue(app_queue), m_broker(broker) {}

  void get_instance(DispatchHandlerPtr& dhp) override;

private:
  // Not owned: it must outlive the factory and the handlers made with it.
  Comm* m_comm;
  ApplicationQueuePtr m_app_queue;
  // Holds a reference, so the broker lives at least as long as the factory.
  BrokerPtr m_broker;
};

} // namespace Cindral::FsBroker::Lib
