/*
 * Formats a code and its text for display and turns the pair into bytes and back. Formatting, get,
 * set and decoding each hold the mutex across both fields, so none of them pairs the code of one
 * report with the text of another. The mutex is not recursive, so these methods must not call each
 * other.
 */
#include "Common/Status.h"

#include "Common/Serialization.h"

namespace Cindral {

const char* Status::code_to_string(Code code) {
  switch (code) {
  case OK:
    return "OK";
  case WARNING:
    return "WARNING";
  case CRITICAL:
    return "CRITICAL";
  }
  return "UNKNOWN";
}

String Status::format_output_line(const String& service) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (code == OK && text.empty())
    return format("%s OK", service.c_str());
  return format("%s %s - %s", service.c_str(), code_to_string(code), text.c_str());
}

void Status::get(Code* code_out, String& text_out) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  *code_out = code;
  text_out = text;
}

void Status::set(Code new_code, const String& new_text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  code = new_code;
  text = new_text;
}

// Must match what encode_internal writes: four bytes of code, then the text.
size_t Status::encoded_length_internal() const {
  return 4 + Serialization::encoded_length_vstr(text);
}

void Status::encode_internal(uint8_t** bufp) const {
  Serialization::encode_i32(bufp, static_cast<uint32_t>(code));
  Serialization::encode_vstr(bufp, text);
}

void Status::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The number is cast without a range check: a 7 stays 7 and is shown as UNKNOWN.
  code = static_cast<Code>(Serialization::decode_i32(bufp, remainp));
  text = Serialization::decode_vstr(bufp, remainp);
}

} // namespace Cindral
