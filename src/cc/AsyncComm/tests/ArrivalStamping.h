#pragma once

#include "AsyncComm/ReactorRunner.h"

namespace Cindral::Test {

/// Has the reactors record each message's arrival time while it lives.
class ArrivalStamping {
public:
  ArrivalStamping() { ReactorRunner::record_arrival_time = true; }
  ~ArrivalStamping() { ReactorRunner::record_arrival_time = false; }
  ArrivalStamping(const ArrivalStamping&) = delete;
  ArrivalStamping& operator=(const ArrivalStamping&) = delete;
};

} // namespace Cindral::Test
