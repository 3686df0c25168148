#pragma once

#include "FsBroker/Lib/Broker.h"
#include "FsBroker/Lib/Request/Parameters/Pread.h"

#include "AsyncComm/ApplicationHandler.h"
#include "AsyncComm/Comm.h"
#include "AsyncComm/Event.h"

#include <optional>

namespace Cindral::FsBroker::Lib::Request::Handler {

/// Carries out one PREAD request on a worker thread.
class Pread : public ApplicationHandler {
public:
  Pread(Comm* comm, Broker* broker, EventPtr& event);

  void run() override;

  /// Up to the amount asked for, and the answer's record.
  size_t answer_size() const override;

private:
  Comm* m_comm;
  Broker* m_broker;
  /// The request's record, decoded once; empty when it does not decode.
  std::optional<Parameters::Pread> m_params;
};

} // namespace Cindral::FsBroker::Lib::Request::Handler
