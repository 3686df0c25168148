#pragma once

#include "Answer.h"

#include "Common/Serializable.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace Cindral::FsBroker::LoadGen {

/// An error answer of the broker: a nonzero code and its text.
class ErrorAnswer : public std::runtime_error {
public:
  ErrorAnswer(int32_t code, const std::string& what) : std::runtime_error(what), m_code(code) {}
  int32_t code() const { return m_code; }

private:
  int32_t m_code;
};

/// The broker's messages as the load generator writes and reads them: a request is the 38-byte
/// header and the command's parameter record (then, for APPEND, the raw data, sent from where
/// it lies); an answer's header checksum is verified, its error code checked and its record
/// decoded, and the data of a READ or PREAD answer is counted, not kept.
class BrokerCodec final : public AnswerParser {
public:
  /// Bytes that encode() writes for @p record.
  static size_t encoded_length(const Serializable& record);

  /// Writes the header and @p record at @p out and returns the bytes written. @p data_length
  /// raw bytes are to follow on the wire.
  static size_t encode(uint8_t* out, uint64_t command, uint32_t id, uint32_t gid,
                       const Serializable& record, size_t data_length = 0);

  /// Parses one answer. Answer::value holds the descriptor of an OPEN or CREATE, the length of
  /// a LENGTH, the existence of an EXISTS and the amount of an APPEND, READ or PREAD;
  /// Answer::data the data bytes of a READ or PREAD. Throws ErrorAnswer for an error answer and
  /// std::runtime_error for a malformed one.
  size_t parse(const uint8_t* bytes, size_t size, Answer& answer) override;
};

} // namespace Cindral::FsBroker::LoadGen
