#pragma once

#include <cstddef>
#include <cstdint>

namespace Cindral::FsBroker::LoadGen {

/// What the load generator keeps of one answer from a server.
struct Answer {
  /// The id of the request it answers.
  uint32_t id = 0;
  /// Bytes that follow the parsed part of the message and are only counted, not kept (the data
  /// of a read).
  uint64_t data = 0;
  /// One number of the answer's record: a descriptor, a length, an offset or an amount.
  uint64_t value = 0;
};

/// Reads the answers of one protocol out of received bytes.
class AnswerParser {
public:
  /// Parses the answer at the start of the @p size bytes at @p bytes into @p answer and returns
  /// the bytes it took, without the `data` bytes that follow them; returns 0 when more bytes are
  /// needed. Throws std::runtime_error for a malformed answer or an error answer.
  virtual size_t parse(const uint8_t* bytes, size_t size, Answer& answer) = 0;

protected:
  ~AnswerParser() = default;
};

} // namespace Cindral::FsBroker::LoadGen
