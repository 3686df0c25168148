#pragma once

#include "AsyncComm/Comm.h"
#include "AsyncComm/Event.h"
#include "Common/Error.h"
#include "Common/Exception.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <type_traits>

namespace Cindral::FsBroker::Lib::Request::Handler {

/// The error code of `serve` that answers a failure with the failure's own code.
inline constexpr int THROWN_CODE = 0;

namespace detail {

/// Where in a handler's `run` `serve` was called, as the logging macros would name it.
struct CallSite {
  const char* file;
  int line;
};

/// Logs a caught exception at ERROR, as caught in the `run` at `where`.
void log_failure(const CallSite& where, const Exception& e);

/// Logs "<text> - <reason><what>" at ERROR, as written in the `run` at `where`.
void log_failure(const CallSite& where, const char* text, const char* reason,
                 const char* what = "");

} // namespace detail

/// The `Params` record of the request of `event`, decoded; empty when it does not decode (`serve`
/// then answers the failure).
template <typename Params>
std::optional<Params> decode_record(const Event& event) {
  try {
    const uint8_t* ptr = event.payload;
    size_t remain = event.payload_len;
    Params params;
    params.decode(&ptr, &remain);
    return params;
  } catch (const Exception&) {
    return std::nullopt;
  }
}

/// What the answer to a READ or PREAD holds on top of its data: header, error code and record.
inline constexpr size_t READ_ANSWER_OVERHEAD = 64;

/// Carries out the request of `event` for a handler's `run`: decodes a `Params` record from the
/// payload, unless `decoded` gives it already, and hands it to `call` with a `Callback` bound to
/// the request; `call` asks the back end, which answers through the callback. A `call` that takes
/// two more arguments also gets the cursor behind the record and the count of bytes left there.
///
/// A failure to decode or to carry the request out is logged as raised in the caller's `run` and
/// answered with `text` and `code`; with THROWN_CODE, a Cindral exception answers with its own
/// code, a failed allocation with BAD_MEMORY_ALLOCATION and any other standard exception with
/// EXTERNAL. Exceptions of other types pass on to the worker thread, as does a failure to build
/// that answer.
template <typename Params, typename Callback, typename Call>
void serve(Comm* comm, EventPtr& event, int code, const char* text, Call&& call,
           const Params* decoded = nullptr, const char* file = __builtin_FILE(),
           int line = __builtin_LINE()) {
  const detail::CallSite where{file, line};
  Callback cb(comm, event);
  int failure;
  try {
    const uint8_t* ptr = event->payload;
    size_t remain = event->payload_len;
    Params params;
    if (decoded)
      params = *decoded;
    else
      params.decode(&ptr, &remain);
    if constexpr (std::is_invocable_v<Call, Callback&, Params&>)
      call(cb, params);
    else
      call(cb, params, ptr, remain);
    return;
  } catch (const Exception& e) {
    detail::log_failure(where, e);
    failure = e.code();
  } catch (const std::bad_alloc&) {
    detail::log_failure(where, text, Error::get_text(Error::BAD_MEMORY_ALLOCATION));
    failure = Error::BAD_MEMORY_ALLOCATION;
  } catch (const std::exception& e) {
    detail::log_failure(where, text, "caught std::exception: ", e.what());
    failure = Error::EXTERNAL;
  }
  cb.error(code == THROWN_CODE ? failure : code, text);
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
