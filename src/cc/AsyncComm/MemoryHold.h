#pragma once

#include <cstddef>
#include <memory>

namespace Cindral {

class MemoryAccount;

/// Room of a connection's account that an object (an event) holds until it goes: the message it
/// carries, and the room promised to the answer of a request. A request handed on counts as in
/// flight on its connection while it is held.
class MemoryHold {
public:
  MemoryHold() = default;
  MemoryHold(const MemoryHold&) = delete;
  MemoryHold& operator=(const MemoryHold&) = delete;
  ~MemoryHold();

  /// Holds `bytes` more of `account`; `lane` for a message received beside the pool.
  void add(const std::shared_ptr<MemoryAccount>& account, size_t bytes, bool lane = false);
  /// The holder is handed on: it counts as in flight until it goes.
  void set_in_flight();

  size_t bytes() const { return m_bytes + m_lane_bytes; }

private:
  std::shared_ptr<MemoryAccount> m_account;
  size_t m_bytes{0};
  size_t m_lane_bytes{0};
  bool m_in_flight{false};
};

} // namespace Cindral
