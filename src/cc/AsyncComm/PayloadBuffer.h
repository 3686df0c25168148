#pragma once

#include <cstddef>
#include <cstdint>

namespace Cindral {

class Event;

/// The payload of one incoming message while its bytes arrive. Small payloads get their whole
/// buffer at once; a large one starts with what has arrived (at least FIRST_STEP) and grows with
/// its bytes, never from the announced length alone. Past MAPPED_PAYLOAD the buffer is a mapping
/// of its own, which grows without a copy and goes back to the system with its message. A payload
/// that asks for an alignment gets it. Once complete, the buffer passes to the message's event.
class PayloadBuffer {
public:
  PayloadBuffer() = default;
  PayloadBuffer(const PayloadBuffer&) = delete;
  PayloadBuffer& operator=(const PayloadBuffer&) = delete;
  ~PayloadBuffer() { reset(); }

  /// Starts a payload of `len` bytes, of which `in_hand` have arrived already. False when the
  /// memory cannot be had.
  bool start(size_t len, uint16_t alignment, size_t in_hand);

  /// Where the next bytes go, and how many fit there now (0 when the buffer must grow first).
  uint8_t* cursor() const { return m_data + m_filled; }
  size_t room() const;
  /// `n` bytes have been put at the cursor.
  void filled(size_t n) { m_filled += n; }
  /// Makes room for more; false when the memory cannot be had.
  bool grow();

  bool active() const { return m_data != nullptr; }
  size_t length() const { return m_len; }
  size_t remaining() const { return m_len - m_filled; }
  bool complete() const { return m_filled == m_len; }

  /// Passes the whole payload to `event`, which frees it (release) when it goes.
  void give_to(Event& event);
  /// Frees the buffer, complete or not.
  void reset();

  /// Frees a payload buffer by the way it was made.
  static void release(const uint8_t* payload, bool aligned, size_t mapped);

  /// Payloads up to this size get their whole buffer at once.
  static constexpr size_t SMALL_PAYLOAD = 64 << 10;
  /// The first buffer of a larger payload, and the size past which it becomes a mapping.
  static constexpr size_t FIRST_STEP = 2 << 20;
  static constexpr size_t MAPPED_PAYLOAD = FIRST_STEP;
  /// The most a buffer grows by at once.
  static constexpr size_t MAX_STEP = 64 << 20;

private:
  uint8_t* m_data{nullptr};
  size_t m_len{0};
  size_t m_filled{0};
  size_t m_capacity{0};
  uint16_t m_alignment{0};
  size_t m_mapped{0}; ///< the length of the mapping, when the buffer is one
};

} // namespace Cindral
