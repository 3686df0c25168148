#pragma once

#include "AsyncComm/FlowControl.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace Cindral {

/// The room that incoming messages not yet complete may hold in this process. A large message
/// reserves room for its whole length when its header arrives; when the room is not there, its
/// connection reads no more of it until room is given back (or until the stall time-out ends it),
/// holding only the bytes that had arrived with the header. A message may always reserve when no
/// other holds a reservation, so no message is too large for the budget, and waiting messages
/// never hold the room that others wait for. Small payloads do not count.
class ReceiveBudget {
public:
  /// Reserves `len` bytes for a message that holds `held` bytes while it waits (given back when
  /// the reservation is made). When the room is not there and `waiter` is given, its owner is
  /// woken once room is given back.
  static bool reserve(size_t len, size_t held, const FlowControlPtr& waiter = nullptr);

  /// Holds `bytes` that arrived with the header of a message that waits for its reservation.
  static void hold(size_t bytes);

  /// Gives back a reservation, or bytes held while waiting; waiting connections are woken.
  static void release(size_t bytes, bool reserved);

  /// Bytes reserved and held now.
  static size_t used();

  /// The budget, 256 MiB unless changed before the first connection.
  static size_t ms_limit;

private:
  static bool try_reserve(size_t len);

  static std::atomic<size_t> ms_reserved;
  static std::atomic<size_t> ms_held;
  /// Guards the waiters, which only a message that finds no room meets.
  static std::mutex ms_mutex;
  static std::atomic<bool> ms_has_waiters;
  static std::vector<std::weak_ptr<FlowControl>> ms_waiters;
};

} // namespace Cindral
