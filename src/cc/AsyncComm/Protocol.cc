/*
 * Writes an error response as a code, a length, the text and a NUL, and turns a response event
 * back into a code or a readable text. The readers check how many payload bytes are present before
 * they touch them, so a payload cut short gives an overrun result.
 */
#include "AsyncComm/Protocol.h"

#include "Common/Exception.h"
#include "Common/Serialization.h"

#include <algorithm>
#include <cstring>

namespace Cindral {

namespace {

String overrun_text(size_t needed, size_t remaining) {
  return format("Need %lu bytes but only %lu remain", (unsigned long)needed,
                (unsigned long)remaining) +
         " - " + Error::get_text(Error::SERIALIZATION_INPUT_OVERRUN);
}

} // namespace

CommBuf* Protocol::create_error_message(CommHeader& header, int error, const char* msg) {
  // The length field and the bytes copied come from one count, capped so the length fits.
  size_t len = msg ? std::min(strlen(msg), MAX_ERROR_MESSAGE) : 0;
  // Room for the code, the length, the text and its NUL: "hello" takes 4 + 2 + 5 + 1 = 12 bytes.
  CommBuf* cbuf = new CommBuf(header, 4 + 2 + len + 1);
  Serialization::encode_i32(&cbuf->data_ptr, error);
  Serialization::encode_i16(&cbuf->data_ptr, (uint16_t)len);
  if (len)
    memcpy(cbuf->data_ptr, msg, len);
  cbuf->data_ptr += len;
  *cbuf->data_ptr++ = 0;
  return cbuf;
}

int Protocol::response_code(const Event* event) {
  if (event->type == Event::ERROR)
    return event->error;
  if (event->payload == nullptr || event->payload_len < 4)
    return Error::SERIALIZATION_INPUT_OVERRUN;
  const uint8_t* ptr = event->payload;
  size_t remaining = event->payload_len;
  return (int)Serialization::decode_i32(&ptr, &remaining);
}

String Protocol::string_format_message(const Event* event) {
  if (event == nullptr)
    return "NULL event";
  if (event->type != Event::MESSAGE)
    return event->to_str();
  size_t payload_len = event->payload ? event->payload_len : 0;
  if (payload_len < 4)
    return overrun_text(4, payload_len);
  int code = response_code(event);
  if (code == Error::OK)
    return Error::get_text(Error::OK);
  // The subtraction cannot wrap, since a payload under 4 bytes has already returned.
  if (payload_len - 4 < 2)
    return overrun_text(2, payload_len - 4);
  // Counts the bytes present, not the encoded length, so a wrong length cannot lead the read past
  // the payload.
  size_t len = std::min<size_t>(150, payload_len - 6);
  return String((const char*)event->payload + 6, len);
}

} // namespace Cindral
