#pragma once

#include "FsBroker/Lib/Broker.h"

#include "AsyncComm/ApplicationQueue.h"
#include "AsyncComm/Comm.h"
#include "AsyncComm/DispatchHandler.h"
#include "AsyncComm/Event.h"

namespace Cindral::FsBroker::Lib {

/// Receives the events of one client connection on its reactor thread: queues each request for
/// the workers, carries SHUTDOWN out itself, and closes the client's files when it is lost.
class ConnectionHandler : public DispatchHandler {
public:
  ConnectionHandler(Comm* comm, ApplicationQueuePtr& app_queue, BrokerPtr& broker)
      : m_comm(comm), m_app_queue(app_queue), m_broker(broker) {}

  void handle(EventPtr& event) override;

  /// A READ or PREAD is answered with up to its amount of data; a READDIR with a listing whose
  /// size nobody knows before it is made (SIZE_MAX).
  size_t expected_response_size(const Event& event) override;

private:
  /// Closes every open file, answers, removes the pid file and ends the process.
  [[noreturn]] void shutdown(EventPtr& event);

  Comm* m_comm;
  ApplicationQueuePtr m_app_queue;
  BrokerPtr m_broker;
};

} // namespace Cindral::FsBroker::Lib
