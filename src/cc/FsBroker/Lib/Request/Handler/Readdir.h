#pragma once

#include "FsBroker/Lib/Broker.h"

#include "AsyncComm/ApplicationHandler.h"
#include "AsyncComm/Comm.h"
#include "AsyncComm/Event.h"

#include <cstdint>

namespace Cindral::FsBroker::Lib::Request::Handler {

/// Carries out one READDIR request on a worker thread.
class Readdir : public ApplicationHandler {
public:
  Readdir(Comm* comm, Broker* broker, EventPtr& event)
      : ApplicationHandler(event), m_comm(comm), m_broker(broker) {}

  void run() override;

  /// A listing's size is known only once it is made.
  size_t answer_size() const override { return SIZE_MAX; }

private:
  Comm* m_comm;
  Broker* m_broker;
};

} // namespace Cindral::FsBroker::Lib::Request::Handler
