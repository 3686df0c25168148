#pragma once

#include "FsBroker/Lib/Broker.h"

#include "AsyncComm/ApplicationQueue.h"
#include "AsyncComm/Comm.h"
#include "AsyncComm/DispatchHandler.h"
#include "AsyncComm/Event.h"

#include <memory>

namespace Cindral::FsBroker::Lib {

/// Receives the events of one client connection on its reactor thread: queues each request for
/// the workers, carries SHUTDOWN out itself, and closes the client's files when it is lost.
class ConnectionHandler : public DispatchHandler {
public:
  ConnectionHandler(Comm* comm, ApplicationQueuePtr& app_queue, BrokerPtr& broker)
      : m_comm(comm), m_app_queue(app_queue), m_broker(broker) {}

  void handle(EventPtr& event) override;

  /// Makes the request's handler, which knows how large its answer may be (a READ or PREAD up to
  /// its amount, a READDIR's listing as large as it comes), and keeps it to carry the request out
  /// when it is handed on.
  size_t expected_response_size(EventPtr& event) override;

private:
  /// Closes every open file, answers, removes the pid file and ends the process.
  [[noreturn]] void shutdown(EventPtr& event);

  Comm* m_comm;
  ApplicationQueuePtr m_app_queue;
  BrokerPtr m_broker;
  /// The handler of the request last asked about, and that request's event; the connection's
  /// reactor thread alone uses them.
  std::unique_ptr<ApplicationHandler> m_prepared;
  const Event* m_prepared_event{nullptr};
};

} // namespace Cindral::FsBroker::Lib
