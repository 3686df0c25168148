#pragma once

#include "AsyncComm/DispatchHandler.h"

#include <boost/thread/xtime.hpp>

namespace Cindral {

/// One armed timer: the dispatch handler that receives its TIMER event (none for
/// the reactor's own removal timers) and when it expires. The heap's copy keeps
/// the dispatch handler alive until the timer fires or is cancelled.
struct ExpireTimer {
  boost::xtime expire_time;
  DispatchHandlerPtr handler;
};

/// Heap order of the timer heap: a comes after b when it expires later, so the
/// earliest timer is on top.
struct LtTimerHeap {
  bool operator()(const ExpireTimer& a, const ExpireTimer& b) const {
    if (a.expire_time.sec != b.expire_time.sec)
      return a.expire_time.sec > b.expire_time.sec;
    return a.expire_time.nsec > b.expire_time.nsec;
  }
};

} // namespace Cindral
