#pragma once

#include "AsyncComm/MessageReader.h"
#include "Common/Error.h"
#include "Common/Exception.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Cindral::Test {

/// Feeds `size` bytes of a stream to `reader` as a connection does, without a socket: each read
/// takes min(what the reader asks for, `read_size()`) bytes, into a read buffer of
/// `buffer_size()` bytes; the room a message asks for is given at once, or (when `defer()` says
/// so) only after the reader has kept the bytes at hand, as when a connection waits for room; a
/// message taken may likewise be followed by a wait (`defer()` again).
/// The messages go to `messages`. The code of the Exception with which the reader refused the
/// stream, or Error::OK when it used every byte.
template <typename ReadSize, typename BufferSize, typename Defer>
int drive_reader(MessageReader& reader, const uint8_t* data, size_t size, ReadSize read_size,
                 BufferSize buffer_size, Defer defer, std::vector<EventPtr>& messages) {
  std::vector<uint8_t> buffer;
  size_t at = 0;
  try {
    for (;;) {
      switch (reader.next(0)) {
      case MessageReader::Step::MESSAGE:
        messages.push_back(reader.take());
        if (defer())
          reader.keep();
        break;
      case MessageReader::Step::ROOM:
        if (defer())
          reader.keep();
        reader.room_taken();
        break;
      case MessageReader::Step::BYTES: {
        if (at == size)
          return Error::OK;
        buffer.assign(std::max<size_t>(buffer_size(), 1), 0);
        struct iovec vec[2];
        int count = reader.plan(vec, buffer.data(), buffer.size());
        size_t n = std::min(size - at, std::max<size_t>(read_size(), 1));
        size_t copied = 0;
        for (int i = 0; i < count && copied < n; ++i) {
          size_t piece = std::min(n - copied, vec[i].iov_len);
          memcpy(vec[i].iov_base, data + at + copied, piece);
          copied += piece;
        }
        at += copied;
        reader.arrived(copied);
        break;
      }
      }
    }
  } catch (const Exception& e) {
    return e.code();
  }
}

} // namespace Cindral::Test
