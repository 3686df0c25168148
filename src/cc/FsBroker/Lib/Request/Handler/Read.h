#pragma once

#include "FsBroker/Lib/Broker.h"
#include "FsBroker/Lib/Request/Parameters/Read.h"

#include "AsyncComm/ApplicationHandler.h"
#include "AsyncComm/Comm.h"
#include "AsyncComm/Event.h"

#include <optional>

namespace Cindral::FsBroker::Lib::Request::Handler {

/// Carries out one READ request on a worker thread.
class Read : public ApplicationHandler {
public:
  Read(Comm* comm, Broker* broker, EventPtr& event);

  void run() override;

  /// Up to the amount asked for, and the answer's record.
  size_t answer_size() const override;

private:
  Comm* m_comm;
  Broker* m_broker;
  /// The request's record, decoded once; empty when it does not decode.
  std::optional<Parameters::Read> m_params;
};

} // namespace Cindral::FsBroker::Lib::Request::Handler
