#pragma once

#include "AsyncComm/CommHeader.h"
#include "Common/ReferenceCount.h"
#include "Common/StaticBuffer.h"

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_array.hpp>

#include <cstdint>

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

  StaticBuffer data;
  StaticBuffer ext;
  CommHeader header;
  uint8_t* data_ptr = nullptr;
  const uint8_t* ext_ptr = nullptr;
  boost::shared_array<uint8_t> ext_shared;

private:
  void allocate_data(uint32_t len, uint32_t ext_len);
};

typedef boost::intrusive_ptr<CommBuf> CommBufPtr;

} // namespace Cindral
