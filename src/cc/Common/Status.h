#pragma once

#include "Common/Serializable.h"
#include "Common/String.h"

#include <cstdint>
#include <mutex>

namespace Cindral {

/// A service's health: a code and a free text.  Decoding and formatting take
/// the record's mutex, so one thread may format while another decodes into
/// the same record.  Not copyable (it holds a mutex); use get() and set().
class Status final : public Serializable {
public:
  enum Code : int32_t { OK = 0, WARNING = 1, CRITICAL = 2 };

  Status() : code(OK) {}
  Status(Code code, const String& text) : code(code), text(text) {}
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  /// "OK", "WARNING", "CRITICAL", or "UNKNOWN" for any other value.
  static const char* code_to_string(Code code);

  /// "<service> OK" for a plain OK, else "<service> <code name> - <text>".
  String format_output_line(const String& service);

  /// Reads the code and the text under the mutex.
  void get(Code* code_out, String& text_out) const;

  /// Replaces the code and the text under the mutex.
  void set(Code new_code, const String& new_text);

  Code code;
  String text;

protected:
  uint8_t encoding_version() const override { return 1; }
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

private:
  mutable std::mutex m_mutex;
};

} // namespace Cindral
