#pragma once

#include "FsBroker/Lib/Response/Parameters/Append.h"

#include "AsyncComm/CommHeader.h"
#include "AsyncComm/Event.h"
#include "Common/Error.h"
#include "Common/FilesystemDirent.h"
#include "Common/Serializable.h"
#include "Common/String.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Cindral::FsBroker::Test {

/// A failure of a client of the broker: refused or lost connection, time-out, or an answer that
/// is not what the caller asked to decode.
class BrokerClientError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// One answer of the broker: a response message as it came off the wire, or, when none came,
/// the failure that took its place (an ERROR event of the messaging layer, or a time-out).
class BrokerResponse {
public:
  BrokerResponse() = default;

  /// The answer a messaging-layer client received: a MESSAGE event, an ERROR event, or none.
  explicit BrokerResponse(const EventPtr& event);

  /// Takes a whole message: its header and the payload bytes [begin, end).
  void assign(const CommHeader& message_header, const uint8_t* begin, const uint8_t* end);

  /// True for a response message (false for an ERROR event or no answer at all).
  bool received() const { return m_received; }

  /// The error code at the start of the payload (-1 when the payload is shorter than 4 bytes);
  /// without a message, the code of what took its place.
  int32_t error() const;

  /// The text of an error response (empty when there is none).
  String error_text() const;

  /// The code and text, for failure messages.
  std::string describe() const;

  /// Decodes the response record that follows the error code 0 and returns the bytes behind
  /// it. Throws BrokerClientError when the answer is no success or does not hold the record.
  const uint8_t* decode(Serializable& record) const;

  /// The answer of an OPEN or CREATE: the descriptor.
  int32_t fd() const;

  /// A READ or PREAD answer: the offset of the record, and the data behind it.
  uint64_t offset() const;
  std::string data() const;

  Lib::Response::Parameters::Append appended() const;
  uint64_t length() const;
  bool exists() const;
  std::vector<FilesystemDirent> listing() const;

  /// The code and text of a STATUS answer.
  std::pair<int32_t, std::string> status() const;

  CommHeader header;
  std::vector<uint8_t> payload;

private:
  bool m_received{false};
  int32_t m_failure{Error::REQUEST_TIMEOUT};
  std::string m_failure_text{"no answer"};
};

} // namespace Cindral::FsBroker::Test
