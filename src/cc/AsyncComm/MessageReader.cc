/*
 * Turns arriving bytes into messages as a small state machine. A connection repeats plan, its own
 * read and arrived, then calls next until it returns BYTES, answering ROOM with room_taken and
 * MESSAGE with take. Bytes are either read directly into the payload or m_header, or lie in a
 * buffer described by m_at_base, m_at and m_at_end, from which copy_at_hand cuts them. The flags
 * m_got_header, m_room_wanted and m_complete record the stage, and take clears them for the next
 * message.
 */
#include "AsyncComm/MessageReader.h"

#include "Common/Error.h"
#include "Common/Exception.h"

#include <algorithm>
#include <cstring>

namespace Cindral {

MessageReader::MessageReader(const InetAddr& peer, uint32_t max_message_size)
    : m_peer(peer), m_max_message_size(max_message_size), m_header_ptr(m_header),
      m_header_remaining(FIXED_HEADER_LENGTH) {}

// Calling again without acting changes nothing: MESSAGE is returned until take, and ROOM until
// room_taken. A payload of length 0 is complete as soon as its room is taken, so it goes straight
// on to MESSAGE.
MessageReader::Step MessageReader::next(time_t arrival_time) {
  for (;;) {
    if (m_complete)
      return Step::MESSAGE;
    if (!m_got_header) {
      if (m_header_remaining > 0) {
        size_t n = copy_at_hand(m_header_ptr, m_header_remaining);
        m_header_ptr += n;
        m_header_remaining -= n;
        if (m_header_remaining > 0)
          return Step::BYTES;
      }
      // False means the header is longer than 38 bytes. decode_header has then set
      // m_header_remaining to the excess, so the next pass collects that before decoding again.
      if (!decode_header(arrival_time))
        continue;
      m_room_wanted = true;
    }
    if (m_room_wanted)
      return Step::ROOM;
    if (!m_payload.complete()) {
      if (!has_bytes_at_hand())
        return Step::BYTES;
      make_payload_room();
      m_payload.filled(copy_at_hand(m_payload.cursor(), m_payload.room()));
      continue;
    }
    m_complete = true;
  }
}

size_t MessageReader::payload_length() const {
  return m_event->header.total_len - m_event->header.header_len;
}

void MessageReader::room_taken() {
  size_t len = payload_length();
  size_t in_hand = std::min(len, m_at_end - m_at);
  if (!m_payload.start(len, m_event->header.alignment, in_hand))
    CINDRAL_THROWF(Error::COMM_BAD_HEADER, "Unable to allocate %u-byte payload", (unsigned)len);
  m_large_stream = len >= DIRECT_READ;
  m_room_wanted = false;
}

EventPtr MessageReader::take() {
  EventPtr event = std::move(m_event);
  m_payload.give_to(*event);
  reset();
  ++m_completed;
  return event;
}

void MessageReader::reset() {
  m_event.reset();
  m_got_header = false;
  m_room_wanted = false;
  m_complete = false;
  // Header bytes that came with the end of the last payload already lie at the front of m_header:
  // with 10 of them, the next message continues at offset 10 and wants 28 more.
  m_header_ptr = m_header + m_next_header_bytes;
  m_header_remaining = FIXED_HEADER_LENGTH - m_next_header_bytes;
  m_next_header_bytes = 0;
  m_payload.reset();
}

bool MessageReader::decode_header(time_t arrival_time) {
  size_t header_len = m_header[1];
  size_t have = m_header_ptr - m_header;

  if (header_len < FIXED_HEADER_LENGTH || header_len > sizeof(m_header))
    CINDRAL_THROWF(Error::COMM_BAD_HEADER, "Header length %d out of range [%d..%d]",
                   (int)header_len, (int)FIXED_HEADER_LENGTH, (int)sizeof(m_header));

  // With a length byte of 50 and 38 bytes present, 12 more are asked for; the second call finds
  // have equal to 50 and decodes.
  if (have < header_len) {
    m_header_remaining = header_len - have;
    return false;
  }

  EventPtr event = std::make_shared<Event>(Event::MESSAGE, m_peer);
  const uint8_t* p = m_header;
  size_t remaining = header_len;
  event->header.decode(&p, &remaining);
  CommHeader& header = event->header;

  // total_len counts the header too, so the lower bound keeps the subtraction in payload_length
  // from wrapping.
  if (header.total_len < header_len || header.total_len > m_max_message_size)
    CINDRAL_THROWF(Error::COMM_BAD_HEADER, "Total length %u out of range [%d..%u]",
                   (unsigned)header.total_len, (int)header_len, (unsigned)m_max_message_size);
  if (header.alignment > 0) {
    uint16_t alignment = header.alignment;
    // A power of two shares no bit with the number below it: 16 & 15 is 0, but 24 & 23 is 16 and
    // is refused. posix_memalign, which PayloadBuffer uses, needs a power of two no smaller than a
    // pointer.
    if ((alignment & (alignment - 1)) != 0 || alignment < sizeof(void*) ||
        alignment > MAX_ALIGNMENT)
      CINDRAL_THROWF(Error::COMM_BAD_HEADER, "Bad payload alignment %d", (int)alignment);
  }

  event->group_id = header.gid;
  event->arrival_time = arrival_time;
  m_event = std::move(event);
  m_header_remaining = 0;
  m_got_header = true;
  return true;
}

size_t MessageReader::copy_at_hand(uint8_t* cursor, size_t wanted) {
  size_t n = std::min(m_at_end - m_at, wanted);
  if (n) {
    memcpy(cursor, m_at_base + m_at, n);
    m_at += n;
  }
  // A kept copy is freed once it is used up, and the position is cleared with it so that m_at_base
  // does not point into freed memory.
  if (m_at == m_at_end && m_kept) {
    m_kept.reset();
    m_kept_len = 0;
    m_at_base = nullptr;
    m_at = m_at_end = 0;
  }
  return n;
}

void MessageReader::make_payload_room() {
  if (m_payload.room() == 0 && !m_payload.grow())
    CINDRAL_THROWF(Error::COMM_BAD_HEADER, "Unable to allocate %u-byte payload",
                   (unsigned)m_payload.length());
}

int MessageReader::plan(struct iovec* vec, uint8_t* buffer, size_t len) {
  int count = 0;
  m_planned_payload = 0;
  m_planned_header = false;
  m_planned_buffer = nullptr;
  if (m_payload.active()) {
    make_payload_room();
    m_planned_payload = m_payload.room();
    vec[count++] = {m_payload.cursor(), m_planned_payload};
    // The rest of the stream goes after the payload only once the whole payload is asked for.
    if (m_planned_payload < m_payload.remaining())
      return count;
  }
  if (m_large_stream) {
    // The next header alone; after a payload it is the next message's, from its start.
    if (m_payload.active())
      vec[count++] = {m_header, FIXED_HEADER_LENGTH};
    else
      vec[count++] = {m_header_ptr, m_header_remaining};
    m_planned_header = true;
  } else {
    vec[count++] = {buffer, len};
    m_planned_buffer = buffer;
  }
  return count;
}

void MessageReader::arrived(size_t n) {
  // The payload comes first in the vector, so it gets the first share: with 1000 bytes planned and
  // 1020 arrived, the last 20 belong to the header or the read buffer.
  if (m_planned_payload > 0) {
    size_t take = std::min(n, m_planned_payload);
    m_payload.filled(take);
    n -= take;
    if (m_payload.complete())
      m_complete = true;
  }
  if (n == 0)
    return;
  if (m_planned_header) {
    if (m_complete) {
      // The next message's header: its bytes count once this message is taken.
      m_next_header_bytes = n;
    } else {
      m_header_ptr += n;
      m_header_remaining -= n;
    }
    return;
  }
  m_at_base = m_planned_buffer;
  m_at = 0;
  m_at_end = n;
}

size_t MessageReader::keep() {
  if (m_kept || m_at == m_at_end)
    return 0;
  size_t len = m_at_end - m_at;
  m_kept.reset(new uint8_t[len]);
  memcpy(m_kept.get(), m_at_base + m_at, len);
  m_kept_len = len;
  m_at_base = m_kept.get();
  m_at = 0;
  m_at_end = len;
  return len;
}

size_t MessageReader::progress_step() const {
  if (!m_payload.active())
    return m_header_remaining ? m_header_remaining : 1;
  // A 16 MiB payload must advance by 1 MiB; one of 100 KiB by 64 KiB, and then by its last 36 KiB.
  return std::min(m_payload.remaining(), std::max(STALL_STEP, m_payload.length() / 16));
}

} // namespace Cindral
