#pragma once

#include "AsyncComm/CommBuf.h"
#include "AsyncComm/CommHeader.h"
#include "AsyncComm/Event.h"
#include "Common/String.h"

namespace Cindral {

/// The payload convention shared by every response: an int32 error code, then either the
/// command's record (code 0) or an error message as str16 (u16 length, bytes, NUL).
class Protocol {
public:
  /// Longest error message carried; longer texts are cut to this many bytes.
  static constexpr size_t MAX_ERROR_MESSAGE = 32767;

  /// A new error response (reference count 0) carrying `error` and `msg` (null counts as empty).
  static CommBuf* create_error_message(CommHeader& header, int error, const char* msg);

  /// The error code a response event carries; SERIALIZATION_INPUT_OVERRUN when the payload is
  /// too short to hold one.
  static int response_code(const Event* event);

  /// A text for a response event, for logs and exception messages. Never throws.
  static String string_format_message(const Event* event);
};

} // namespace Cindral
