#pragma once

#include "FsBroker/Lib/Broker.h"

#include "AsyncComm/ApplicationHandler.h"
#include "AsyncComm/Comm.h"
#include "AsyncComm/Event.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

/// Carries out one READ request on a worker thread.
class Read : public ApplicationHandler {
public:
  Read(Comm* comm, Broker* broker, EventPtr& event)
      : ApplicationHandler(event), m_comm(comm), m_broker(broker) {}

  void run() override;

private:
  Comm* m_comm;
  Broker* m_broker;
};

} // namespace Cindral::FsBroker::Lib::Request::Handler
