/*
 * Turns the outcome of one request, a message or the failure in its place, into values a test can
 * check. The payload is kept whole and decoded anew on each call: a 32-bit code at the front,
 * followed by a record when the code is 0. The typed accessors all go through decode, which throws
 * BrokerClientError for a non-zero code or an undecodable record, so a caller that expects a
 * refusal asks error and error_text instead.
 */
#include "FsBroker/tests/support/BrokerResponse.h"

#include "FsBroker/Lib/Response/Parameters/Exists.h"
#include "FsBroker/Lib/Response/Parameters/Length.h"
#include "FsBroker/Lib/Response/Parameters/Open.h"
#include "FsBroker/Lib/Response/Parameters/Read.h"
#include "FsBroker/Lib/Response/Parameters/Readdir.h"
#include "FsBroker/Lib/Response/Parameters/Status.h"

#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Serialization.h"
#include "Common/Status.h"

#include <cstring>

namespace Cindral::FsBroker::Test {

namespace Answer = Lib::Response::Parameters;

BrokerResponse::BrokerResponse(const EventPtr& event) {
  // A null event keeps the member defaults, so error() gives REQUEST_TIMEOUT and describe() gives
  // "no answer".
  if (!event)
    return;
  if (event->type != Event::MESSAGE) {
    m_failure = event->error;
    m_failure_text = "event " + std::string(event->to_str());
    return;
  }
  assign(event->header, event->payload, event->payload + event->payload_len);
}

void BrokerResponse::assign(const CommHeader& message_header, const uint8_t* begin,
                            const uint8_t* end) {
  header = message_header;
  payload.assign(begin, end);
  m_received = true;
}

int32_t BrokerResponse::error() const {
  if (!m_received)
    return m_failure;
  if (payload.size() < 4)
    return -1;
  const uint8_t* p = payload.data();
  size_t remain = payload.size();
  return static_cast<int32_t>(Serialization::decode_i32(&p, &remain));
}

String BrokerResponse::error_text() const {
  // Six bytes are the 4-byte code plus the 2-byte length of the text; a shorter payload has no
  // text to decode.
  if (!m_received || payload.size() < 6)
    return String();
  const uint8_t* p = payload.data() + 4;
  size_t remain = payload.size() - 4;
  try {
    uint16_t len = 0;
    const char* text = Serialization::decode_str16(&p, &remain, &len);
    // The text ends at the first NUL within the announced length, so a terminator counted in that
    // length is not taken along.
    return String(text, strnlen(text, len));
  } catch (const Exception&) {
    return String();
  }
}

std::string BrokerResponse::describe() const {
  if (!m_received)
    return m_failure_text;
  return "code " + std::to_string(error()) + " '" + error_text() + "'";
}

const uint8_t* BrokerResponse::decode(Serializable& record) const {
  if (error() != 0)
    throw BrokerClientError("not a success answer: " + describe());
  // error() moved only its own local pointer, so the code has to be stepped over again here.
  const uint8_t* p = payload.data() + 4;
  size_t remain = payload.size() - 4;
  try {
    record.decode(&p, &remain);
  } catch (const Exception& e) {
    throw BrokerClientError(String("undecodable response record: ") + e.what());
  }
  // The record's decoding moved p to the first byte behind it, which data() relies on. The pointer
  // leads into payload and holds only while that is unchanged.
  return p;
}

int32_t BrokerResponse::fd() const {
  Answer::Open record;
  decode(record);
  return record.get_fd();
}

uint64_t BrokerResponse::offset() const {
  Answer::Read record;
  decode(record);
  return record.get_offset();
}

std::string BrokerResponse::data() const {
  Answer::Read record;
  const uint8_t* bytes = decode(record);
  // If the record took 12 bytes, a payload of 26 carries 26 - 4 - 12 = 10 data bytes; an announced
  // amount of 12 would then throw.
  size_t carried = static_cast<size_t>(payload.data() + payload.size() - bytes);
  if (carried != record.get_amount())
    throw BrokerClientError("read answer announces " + std::to_string(record.get_amount()) +
                            " bytes and carries " + std::to_string(carried));
  return std::string(reinterpret_cast<const char*>(bytes), carried);
}

Answer::Append BrokerResponse::appended() const {
  Answer::Append record;
  decode(record);
  return record;
}

uint64_t BrokerResponse::length() const {
  Answer::Length record;
  decode(record);
  return record.get_length();
}

bool BrokerResponse::exists() const {
  Answer::Exists record;
  decode(record);
  return record.get_exists();
}

std::vector<FilesystemDirent> BrokerResponse::listing() const {
  Answer::Readdir record;
  decode(record);
  return record.get_listing();
}

std::pair<int32_t, std::string> BrokerResponse::status() const {
  Answer::Status record;
  decode(record);
  Status::Code code;
  String text;
  record.get_status().get(&code, text);
  return {code, text};
}

} // namespace Cindral::FsBroker::Test
