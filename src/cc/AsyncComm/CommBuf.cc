/*
 * Lays out an outgoing message and settles whether it left whole. The constructors reserve header
 * space and fix the total length, the creator fills the payload, and the header is encoded last,
 * when both cursors go back to the start. Sender and connection may race on the outcome, so both
 * go through one atomic state.
 */
#include "AsyncComm/CommBuf.h"

#include "Common/Exception.h"

namespace Cindral {

CommBuf::CommBuf(const CommHeader& hdr, uint32_t len) : header(hdr) {
  allocate_data(len, 0);
}

CommBuf::CommBuf(const CommHeader& hdr, uint32_t len, StaticBuffer& buffer)
    : ext(buffer), header(hdr) {
  allocate_data(len, ext.size);
  ext_ptr = ext.base;
}

CommBuf::CommBuf(const CommHeader& hdr, uint32_t len, boost::shared_array<uint8_t>& bytes,
                 uint32_t bytes_len)
    : header(hdr), ext_shared(bytes) {
  ext.set(bytes.get(), bytes_len, false);
  allocate_data(len, bytes_len);
  ext_ptr = ext.base;
}

void CommBuf::allocate_data(uint32_t len, uint32_t ext_len) {
  // total_len is a 32-bit field: a message that cannot be described by it is refused here rather
  // than sent with a wrapped length.
  uint64_t total = (uint64_t)CommHeader::FIXED_LENGTH + len + ext_len;
  if (total > UINT32_MAX)
    CINDRAL_THROWF(Error::PROTOCOL_ERROR, "Message of %llu bytes is too long",
                   (unsigned long long)total);
  // Cannot wrap, since the check above bounds the larger total. With len 100 and ext_len 50, data
  // holds 138 bytes and total_len is 188.
  uint32_t data_len = CommHeader::FIXED_LENGTH + len;
  data.set(new uint8_t[data_len], data_len, true);
  data_ptr = data.base + CommHeader::FIXED_LENGTH;
  header.total_len = (uint32_t)total;
}

void CommBuf::on_unsent(std::function<void(int error)> report) {
  if (m_outcome.load() == WRITTEN)
    return;
  // Stored before the exchange, so that a connection that finds WATCHED has a callback to run. If
  // the exchange fails on UNSENT, this thread reports instead.
  m_unsent_report = std::move(report);
  uint8_t outcome = PENDING;
  if (m_outcome.compare_exchange_strong(outcome, WATCHED))
    return;
  if (outcome == UNSENT)
    m_unsent_report(m_unsent_error);
}

void CommBuf::set_written() {
  m_outcome.store(WRITTEN);
}

void CommBuf::set_unsent(int error) {
  // Set before the state changes, because on_unsent reads it once it sees UNSENT.
  m_unsent_error = error;
  if (m_outcome.exchange(UNSENT) == WATCHED)
    m_unsent_report(error);
}

void CommBuf::write_header_and_reset() {
  // clang-format off
  CINDRAL_EXPECT((data_ptr-data.base) == (int)data.size || data_ptr == data.base);
  // clang-format on
  uint8_t* header_ptr = data.base;
  header.encode(&header_ptr);
  data_ptr = data.base;
  ext_ptr = ext.base;
}

} // namespace Cindral
