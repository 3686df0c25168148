#pragma once

#include "FsBroker/Lib/Broker.h"

#include "AsyncComm/ApplicationHandler.h"
#include "AsyncComm/Comm.h"
#include "AsyncComm/Event.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

/// Carries out one SEEK request on a worker thread.
class Seek : public ApplicationHandler {
public:
  Seek(Comm* comm, Broker* broker, EventPtr& event)
      : ApplicationHandler(event), m_comm(comm), m_broker(broker) {}

  void run() override;

private:
  Comm* m_comm;
  Broker* m_broker;
};

} // namespace Cindral::FsBroker::Lib::Request::Handler
