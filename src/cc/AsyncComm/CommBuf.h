#pragma once

#include "AsyncComm/CommHeader.h"
#include "Common/ReferenceCount.h"
#include "Common/StaticBuffer.h"

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_array.hpp>

#include <atomic>
#include <cstdint>
#include <functional>

namespace Cindral {

/// An outgoing message: header space and payload in `data`, an optional second buffer in `ext`.
///
/// The creator fills the payload by advancing `data_ptr`; the send operation finishes the header
/// and calls `write_header_and_reset`, after which `data_ptr` and `ext_ptr` are the send cursors
/// of the connection that writes the message.
class CommBuf : public ReferenceCount {
public:
  /// A message with room for `len` payload bytes and no second buffer.
  CommBuf(const CommHeader& hdr, uint32_t len = 0);

  /// A message whose second buffer takes over `buffer` (its bytes and their ownership).
  CommBuf(const CommHeader& hdr, uint32_t len, StaticBuffer& buffer);

  /// A message whose second buffer is the first `bytes_len` bytes of a shared array, kept alive
  /// by a share of the array.
  CommBuf(const CommHeader& hdr, uint32_t len, boost::shared_array<uint8_t>& bytes,
          uint32_t bytes_len);

  /// Encodes `header` into the start of `data` and rewinds both send cursors. The payload must be
  /// filled exactly (or the header already written once).
  void write_header_and_reset();

  /// Whether the message has left whole through its connection's socket.
  bool written() const { return m_outcome.load() == WRITTEN; }

  /// For the sender of a message that was queued but not yet written whole when sending returned
  /// (another thread writes it later): `report` is called once with the error code if the
  /// connection breaks before the message has left, on the thread that sees it break (this one,
  /// when it broke already). Never called for a message that leaves whole.
  void on_unsent(std::function<void(int error)> report);

  /// The connection wrote the last byte of the message.
  void set_written();
  /// The connection dropped the message unwritten or part written, after `error`.
  void set_unsent(int error);

  StaticBuffer data;
  StaticBuffer ext;
  CommHeader header;
  uint8_t* data_ptr = nullptr;
  const uint8_t* ext_ptr = nullptr;
  boost::shared_array<uint8_t> ext_shared;

private:
  void allocate_data(uint32_t len, uint32_t ext_len);

  enum : uint8_t { PENDING, WATCHED, WRITTEN, UNSENT };
  /// PENDING until the connection settles the outcome (WRITTEN, UNSENT), or the sender asks to
  /// be told (WATCHED). Whoever comes second of the sender and the connection reports.
  std::atomic<uint8_t> m_outcome{PENDING};
  int m_unsent_error{0};
  std::function<void(int)> m_unsent_report;
};

typedef boost::intrusive_ptr<CommBuf> CommBufPtr;

} // namespace Cindral
