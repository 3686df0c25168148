#pragma once

#include "Common/Error.h"
#include "Common/Logger.h"
#include "Common/String.h"

#include <csignal>
#include <new>
#include <ostream>
#include <stdexcept>

namespace Cindral {

/// The system's error: a code of the error table, a message (`what()`), the
/// place where it was raised, and the exception it wraps, which it owns, so
/// that a chain of exceptions carries the context each layer added.
class Exception : public std::runtime_error {
public:
  Exception(int error, const String& msg, int line = 0, const char* func = nullptr,
            const char* file = nullptr)
      : std::runtime_error(msg), prev(nullptr), m_error(error), m_line(line), m_func(func),
        m_file(file) {}

  /// Wraps a copy of `ex` (and of its whole chain).
  Exception(int error, const String& msg, const Exception& ex, int line = 0,
            const char* func = nullptr, const char* file = nullptr)
      : std::runtime_error(msg), prev(new Exception(ex)), m_error(error), m_line(line),
        m_func(func), m_file(file) {}

  /// Copies the whole chain.
  Exception(const Exception& ex);

  /// Replaces this exception and its chain with a copy of `ex` and its chain.
  Exception& operator=(const Exception& ex);

  ~Exception() override;

  int code() const { return m_error; }
  int line() const { return m_line; }
  const char* func() const { return m_func; }
  const char* file() const { return m_file; }

  /// Writes `what()`.
  virtual std::ostream& render_message(std::ostream& out) const;

  /// Writes this message with the text of its code, then `sep` and the
  /// message of each exception down the chain.
  virtual std::ostream& render_messages(std::ostream& out, const char* sep) const;

  /// The wrapped exception, owned; null at the end of the chain.
  Exception* prev;

private:
  int m_error;
  int m_line;
  const char* m_func;
  const char* m_file;
};

/// The part of the exception's file path from "src/cc/" on, the whole path
/// when it holds no "src/cc/", and "" when there is no file.
const char* relative_fname(const Exception& e);

/// Renders the exception and its chain.
std::ostream& operator<<(std::ostream& out, const Exception& e);

namespace detail {

inline const char* c_str(const char* s) {
  return s;
}
inline const char* c_str(const String& s) {
  return s.c_str();
}

/// Logs a failed expectation at FATAL, raises SIGABRT, and throws should the
/// process survive the signal.
[[noreturn]] void expectation_failed(const char* condition, int line, const char* func,
                                     const char* file);

} // namespace detail
} // namespace Cindral

/// Throws an Exception with `_code_` and `_msg_`, raised here.
#define CINDRAL_THROW(_code_, _msg_)                                                               \
  throw ::Cindral::Exception(_code_, _msg_, __LINE__, __PRETTY_FUNCTION__, __FILE__)

/// Throws an Exception with `_code_` and a format() message, raised here.
#define CINDRAL_THROWF(_code_, _fmt_, ...)                                                         \
  throw ::Cindral::Exception(_code_, ::Cindral::format(_fmt_ __VA_OPT__(, ) __VA_ARGS__),          \
                             __LINE__, __PRETTY_FUNCTION__, __FILE__)

/// Throws an Exception with `_code_` and `_msg_` that wraps `_ex_`.
#define CINDRAL_THROW2(_code_, _ex_, _msg_)                                                        \
  throw ::Cindral::Exception(_code_, _msg_, _ex_, __LINE__, __PRETTY_FUNCTION__, __FILE__)

/// Throws an Exception with `_code_` and a format() message that wraps `_ex_`.
#define CINDRAL_THROW2F(_code_, _ex_, _fmt_, ...)                                                  \
  throw ::Cindral::Exception(_code_, ::Cindral::format(_fmt_ __VA_OPT__(, ) __VA_ARGS__), _ex_,    \
                             __LINE__, __PRETTY_FUNCTION__, __FILE__)

/// Runs the statement and turns what escapes it into an Exception whose
/// message is the context `_ctx_` (a String or a C string): an Exception is
/// wrapped with its own code, std::bad_alloc becomes BAD_MEMORY_ALLOCATION,
/// any other std::exception EXTERNAL; anything else is logged and rethrown.
#define CINDRAL_TRY(_ctx_, ...)                                                                    \
  do {                                                                                             \
    try {                                                                                          \
      __VA_ARGS__;                                                                                 \
    } catch (::Cindral::Exception & cindral_e_) {                                                  \
      CINDRAL_THROW2(cindral_e_.code(), cindral_e_, _ctx_);                                        \
    } catch (std::bad_alloc&) {                                                                    \
      CINDRAL_THROW(::Cindral::Error::BAD_MEMORY_ALLOCATION, _ctx_);                               \
    } catch (std::exception & cindral_e_) {                                                        \
      CINDRAL_THROWF(::Cindral::Error::EXTERNAL, "caught std::exception: %s %s",                   \
                     cindral_e_.what(), ::Cindral::detail::c_str(_ctx_));                          \
    } catch (...) {                                                                                \
      CINDRAL_ERRORF("caught unknown exception %s", ::Cindral::detail::c_str(_ctx_));              \
      throw;                                                                                       \
    }                                                                                              \
  } while (0)

/// Checks an internal expectation: when the condition is false, logs
/// "failed expectation: <condition>" at FATAL and aborts.  Guards programming
/// errors, never input.
#define CINDRAL_EXPECT(_cond_)                                                                     \
  do {                                                                                             \
    if (!(_cond_))                                                                                 \
      ::Cindral::detail::expectation_failed(#_cond_, __LINE__, __PRETTY_FUNCTION__, __FILE__);     \
  } while (0)

/// Checks an expectation of the environment: when the condition is false,
/// throws `_code_` with "failed expectation: <condition>", without logging.
#define CINDRAL_EXPECT_CODE(_cond_, _code_)                                                        \
  do {                                                                                             \
    if (!(_cond_))                                                                                 \
      CINDRAL_THROW(_code_, "failed expectation: " #_cond_);                                       \
  } while (0)
