/*
 * Speaks the relay's protocol for one connection: refill() queues header and block pairs, parse()
 * cuts the returned bytes into acknowledgements, and answered() checks each against the size sent.
 * The request id travels in both directions, which lets the caller find the slot an
 * acknowledgement belongs to. All requests send the same shared block.
 */
#include "RelayWorkload.h"

#include "Common/Serialization.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace Cindral::FsBroker::LoadGen {

RelayWorkload::RelayWorkload(const LoadOptions& options, const std::vector<uint8_t>& data)
    : Workload(options.read_buffer, static_cast<uint32_t>(options.depth), HEADER),
      m_options(options), m_data(data) {
  if (options.size > MAX_BLOCK)
    throw std::runtime_error("block too large for the relay");
}

void RelayWorkload::prepare() {
  if (int error = m_connection.connect(m_options.port))
    throw std::runtime_error(std::string("connect: ") + strerror(error));
}

void RelayWorkload::refill(uint64_t now) {
  while (Connection::Slot* slot = m_connection.in_flight() < static_cast<uint32_t>(m_options.depth)
                                      ? m_connection.acquire()
                                      : nullptr) {
    uint8_t* cursor = slot->prefix;
    Serialization::encode_i32(&cursor, slot->id);
    // The size limit checked in the constructor keeps the top bit free for the flag: 4096 bytes
    // with sync become 0x80001000.
    Serialization::encode_i32(&cursor, m_options.size | (m_options.sync ? SYNC_FLAG : 0));
    slot->sent_ns = now;
    m_connection.send(slot->prefix, HEADER);
    m_connection.send(m_data.data(), m_options.size);
  }
}

size_t RelayWorkload::parse(const uint8_t* bytes, size_t size, Answer& answer) {
  if (size < HEADER)
    return 0;
  const uint8_t* cursor = bytes;
  size_t remain = size;
  // Callers may reuse one Answer, so fields left from an earlier one are cleared.
  answer = Answer();
  answer.id = Serialization::decode_i32(&cursor, &remain);
  answer.value = Serialization::decode_i32(&cursor, &remain);
  return HEADER;
}

bool RelayWorkload::answered(const Answer& answer, const Connection::Slot&, uint64_t& bytes) {
  // The relay returns the length without the sync flag, so the plain size is right for synced
  // blocks too.
  if (answer.value != m_options.size)
    throw std::runtime_error("the relay acknowledged " + std::to_string(answer.value) + " bytes");
  bytes = m_options.size;
  return true;
}

} // namespace Cindral::FsBroker::LoadGen
