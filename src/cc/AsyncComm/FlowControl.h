#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Cindral {

class IOHandlerData;

/// The answers in flight on one connection: the bytes queued to send, and those promised to
/// requests already handed on (what a read will answer). Together they stay under a bound: past
/// it, the connection reads no more and holds back the requests it has read until answers have
/// left. Shared by the connection's data handler and the events of the requests it handed on,
/// which give their promise back when they go, on whatever thread that happens.
class FlowControl {
public:
  FlowControl(IOHandlerData* owner, size_t limit) : m_owner(owner), m_limit(limit) {}

  /// Takes `bytes` when they fit under the bound, or when nothing is in flight (an answer larger
  /// than the bound goes alone).
  bool try_reserve(size_t bytes);

  /// Takes `bytes` whether or not they fit (answers being queued).
  void reserve(size_t bytes) { m_in_flight.fetch_add(static_cast<int64_t>(bytes)); }

  /// Gives `bytes` back; true when the owner had stopped for room and must now be woken (the
  /// caller wakes it: `wake_owner`, or directly when it is the owner).
  [[nodiscard]] bool release(size_t bytes);

  /// Gives `bytes` back and wakes the owner when it waits for room.
  void release_and_wake(size_t bytes) {
    if (release(bytes))
      wake_owner();
  }

  bool over_limit() const { return m_in_flight.load() >= static_cast<int64_t>(m_limit); }
  size_t in_flight() const { return static_cast<size_t>(m_in_flight.load()); }
  size_t limit() const { return m_limit; }

  /// The owner stops for room: it is woken once no more than `resume_at` bytes are in flight.
  /// False when that is already so: the owner goes on at once.
  bool block(size_t resume_at);

  /// Whether the owner is stopped for room.
  bool blocked() const { return m_blocked.load(); }

  /// Has the owner's reactor look at the connection again, when the owner still lives.
  void wake_owner();

  /// The owner is going away.
  void detach();

private:
  std::atomic<int64_t> m_in_flight{0};
  std::atomic<bool> m_blocked{false};
  std::atomic<int64_t> m_resume_at{0};
  std::mutex m_mutex; ///< guards m_owner
  IOHandlerData* m_owner;
  const size_t m_limit;
};

typedef std::shared_ptr<FlowControl> FlowControlPtr;

} // namespace Cindral
