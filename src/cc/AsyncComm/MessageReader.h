#pragma once

#include "AsyncComm/Event.h"
#include "AsyncComm/PayloadBuffer.h"
#include "Common/InetAddr.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

#include <sys/uio.h>

namespace Cindral {

/// Cuts the byte stream of one connection into messages: a header (38 bytes, or up to 64 as its
/// length byte says), checked, then the payload the header announces. It knows nothing of
/// sockets: its connection asks where the next bytes go (plan), reads them there, says how many
/// came (arrived), and then steps through them (next), which stops at each point where the
/// connection must act: a message whose payload needs room, or a complete message.
///
/// Small messages are cut out of the connection's read buffer, so that one read serves several
/// pipelined messages; large payloads are read straight into their own buffer (PayloadBuffer),
/// and while the stream carries large messages their headers are read alone, so that large
/// messages are never copied.
///
/// Everything a peer sends is untrusted: a header length outside 38..64, a total length below the
/// header length or above the largest message accepted, an alignment that is not a power of two
/// between the pointer size and MAX_ALIGNMENT, a header that fails its checksum, and a payload
/// that cannot be allocated throw an Exception (COMM_BAD_HEADER or the header's own error): the
/// stream cannot be read further.
class MessageReader {
public:
  MessageReader(const InetAddr& peer, uint32_t max_message_size);
  MessageReader(const MessageReader&) = delete;
  MessageReader& operator=(const MessageReader&) = delete;

  /// Where the reader stands after next().
  enum class Step {
    BYTES,   ///< it has used every byte at hand: read more
    ROOM,    ///< a header has arrived: its payload starts once room for it is taken (room_taken)
    MESSAGE, ///< a message is complete: take() it
  };

  /// Goes on with the bytes at hand. `arrival_time` is given to the message whose header arrives.
  Step next(time_t arrival_time);
  /// The payload length of the message whose header has arrived (Step::ROOM).
  size_t payload_length() const;
  /// The room for the payload is taken: it may be read.
  void room_taken();
  /// The complete message (Step::MESSAGE), with its payload.
  EventPtr take();

  /// Where the next bytes of the stream go: straight into the message being read, and after it
  /// into the header buffer or into `buffer` (`len` bytes, the connection's read buffer) to be
  /// cut. Fills `vec` (two entries) and returns how many are used. Only once next() has said
  /// Step::BYTES.
  int plan(struct iovec* vec, uint8_t* buffer, size_t len);
  /// `n` bytes came as planned (n > 0).
  void arrived(size_t n);

  /// Copies the bytes at hand that lie in the connection's read buffer, so that the reader can
  /// wait while the buffer serves others; returns how many it kept. Those kept are at hand again
  /// for the next next().
  size_t keep();
  /// Bytes kept and not yet used.
  size_t kept() const { return m_kept ? m_at_end - m_at : 0; }
  bool has_bytes_at_hand() const { return m_at < m_at_end; }

  /// Whether the payload of the message being read has its room (it is read on whatever else
  /// waits).
  bool in_payload() const { return m_payload.active(); }
  /// Whether a message has begun and is not complete.
  bool incomplete() const { return m_got_header || m_header_ptr != m_header; }
  /// Messages completed so far.
  uint64_t completed() const { return m_completed; }
  /// How far the message being read must advance to count as progress: the rest of its header;
  /// a sixteenth of its payload, at least STALL_STEP, or the rest of it.
  size_t progress_step() const;
  /// What the piece being read still wants (for log lines).
  size_t wanted() const { return m_got_header ? m_payload.remaining() : m_header_remaining; }

  /// Largest payload alignment accepted from a peer.
  static constexpr uint16_t MAX_ALIGNMENT = 4096;
  static constexpr size_t FIXED_HEADER_LENGTH = 38;
  /// A payload of at least this size is read straight into its buffer.
  static constexpr size_t DIRECT_READ = 16 << 10;
  static constexpr size_t STALL_STEP = 64 << 10;

private:
  /// Decodes and checks a complete header; false when it is longer and more bytes are needed.
  bool decode_header(time_t arrival_time);
  /// Moves what fits of the bytes at hand to `cursor`, which wants `wanted` bytes.
  size_t copy_at_hand(uint8_t* cursor, size_t wanted);
  void make_payload_room();
  void reset();

  InetAddr m_peer;
  uint32_t m_max_message_size;

  uint8_t m_header[64];
  uint8_t* m_header_ptr;
  size_t m_header_remaining;
  bool m_got_header{false};
  bool m_room_wanted{false};
  bool m_complete{false};
  EventPtr m_event;
  PayloadBuffer m_payload;
  uint64_t m_completed{0};
  /// The last payload was large: headers are read alone and payloads straight into their buffers.
  bool m_large_stream{false};

  /// The bytes at hand: in the connection's read buffer after arrived(), or kept.
  const uint8_t* m_at_base{nullptr};
  size_t m_at{0};
  size_t m_at_end{0};
  std::unique_ptr<uint8_t[]> m_kept;
  size_t m_kept_len{0};

  /// What plan() asked for.
  size_t m_planned_payload{0};
  bool m_planned_header{false};
  const uint8_t* m_planned_buffer{nullptr};
  /// Bytes of the next header that came with the end of a payload.
  size_t m_next_header_bytes{0};
};

} // namespace Cindral
