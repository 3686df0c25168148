#pragma once

#include "Common/FixedOstream.h"
#include "Common/Mutex.h"
#include "Common/String.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace Cindral {

/// The process-wide log writer: one line per message on standard output,
/// written and flushed under one lock.
namespace Logger {

namespace Priority {
enum { FATAL = 0, ALERT, CRIT, ERROR, WARN, NOTICE, INFO, DEBUG };
} // namespace Priority

/// Printed level names, indexed by level number.
extern const char* const priority_name[];

class LogWriter {
public:
  explicit LogWriter(const String& name);

  /// Writes one line; callers test the level first.
  void log_string(int level, const char* message);

  /// Formats into a 16384-byte buffer (longer output is cut at 16383
  /// characters) and writes the line.
  void log_varargs(int level, const char* fmt, va_list args) __attribute__((format(printf, 3, 0)));

  void log(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void debug(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  /// Whether lines built by the logging macros, and exception renderings,
  /// carry the source file and line.
  bool show_line_numbers;
  /// When set, lines carry no time stamp.
  bool test_mode;
  /// The executable's name printed on every line.
  String name;
  /// Messages whose level number is at most this are printed.
  int32_t level;
  FILE* out;
};

/// The name the writer copies when it is created.
extern String logger_name;

/// The lock that every line is written under.
extern Mutex mutex;

/// Stores the executable's name; must run before the first `get()`.
void initialize(const String& name);

/// The writer, created on first use.
LogWriter* get();

/// Implementation of the logging macros below.
namespace detail {

inline bool enabled(int level) {
  return get()->level >= level;
}

void log_plain(int level, const char* file, int line, const char* text);
inline void log_plain(int level, const char* file, int line, const String& text) {
  log_plain(level, file, line, text.c_str());
}

void stream_prefix(std::ostream& out, const char* func, const char* file, int line);

/// Ends the process after a FATAL line with SIGABRT. Should a handler of the
/// signal return, or the signal be ignored, the process ends all the same.
[[noreturn]] void fatal_end();

/// Ends the process after a line of `level` when that is FATAL.
inline void after(int level) {
  if (level == Priority::FATAL)
    fatal_end();
}

} // namespace detail
} // namespace Logger
} // namespace Cindral

// Printf form: the text is built with format() and never cut.  The format
// must be a string literal.
#define CINDRAL_WRITEF_(_level_, _fmt_, ...)                                                       \
  do {                                                                                             \
    if (::Cindral::Logger::detail::enabled(_level_)) {                                             \
      ::Cindral::Logger::LogWriter* cindral_writer_ = ::Cindral::Logger::get();                    \
      if (cindral_writer_->show_line_numbers)                                                      \
        cindral_writer_->log_string(                                                               \
            _level_,                                                                               \
            ::Cindral::format("(%s:%d) " _fmt_, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)     \
                .c_str());                                                                         \
      else                                                                                         \
        cindral_writer_->log_string(_level_,                                                       \
                                    ::Cindral::format(_fmt_ __VA_OPT__(, ) __VA_ARGS__).c_str());  \
    }                                                                                              \
  } while (0)

#define CINDRAL_LOGF_(_level_, ...)                                                                \
  do {                                                                                             \
    CINDRAL_WRITEF_(_level_, __VA_ARGS__);                                                         \
    ::Cindral::Logger::detail::after(_level_);                                                     \
  } while (0)

// Plain form: the message is a String or a C string and is printed as it is.
#define CINDRAL_WRITE_(_level_, _msg_)                                                             \
  do {                                                                                             \
    if (::Cindral::Logger::detail::enabled(_level_))                                               \
      ::Cindral::Logger::detail::log_plain(_level_, __FILE__, __LINE__, _msg_);                    \
  } while (0)

#define CINDRAL_LOG_(_level_, _msg_)                                                               \
  do {                                                                                             \
    CINDRAL_WRITE_(_level_, _msg_);                                                                \
    ::Cindral::Logger::detail::after(_level_);                                                     \
  } while (0)

// Stream form: CINDRAL_INFO_OUT << "a=" << a << CINDRAL_END;  The line,
// prefix included, is cut at 4096 characters.  The level is a constant, so
// that a FATAL line visibly ends the process.
#define CINDRAL_LOG_OUT_(_level_)                                                                  \
  do {                                                                                             \
    constexpr int cindral_level_ = (_level_);                                                      \
    if (::Cindral::Logger::detail::enabled(cindral_level_)) {                                      \
      char cindral_buf_[4096];                                                                     \
      ::Cindral::FixedOstream cindral_out_(cindral_buf_, sizeof(cindral_buf_));                    \
      ::Cindral::Logger::detail::stream_prefix(cindral_out_, __func__, __FILE__, __LINE__);        \
    cindral_out_

#define CINDRAL_END                                                                                \
  std::flush;                                                                                      \
  ::Cindral::Logger::get()->log_string(cindral_level_, cindral_out_.str().c_str());                \
  }                                                                                                \
  if constexpr (cindral_level_ == ::Cindral::Logger::Priority::FATAL)                              \
    ::Cindral::Logger::detail::fatal_end();                                                        \
  }                                                                                                \
  while (0)

// A FATAL line ends the process: these never return.
#define CINDRAL_FATALF(...)                                                                        \
  do {                                                                                             \
    CINDRAL_WRITEF_(::Cindral::Logger::Priority::FATAL, __VA_ARGS__);                              \
    ::Cindral::Logger::detail::fatal_end();                                                        \
  } while (0)
#define CINDRAL_FATAL(_msg_)                                                                       \
  do {                                                                                             \
    CINDRAL_WRITE_(::Cindral::Logger::Priority::FATAL, _msg_);                                     \
    ::Cindral::Logger::detail::fatal_end();                                                        \
  } while (0)

#define CINDRAL_ALERTF(...) CINDRAL_LOGF_(::Cindral::Logger::Priority::ALERT, __VA_ARGS__)
#define CINDRAL_CRITF(...) CINDRAL_LOGF_(::Cindral::Logger::Priority::CRIT, __VA_ARGS__)
#define CINDRAL_ERRORF(...) CINDRAL_LOGF_(::Cindral::Logger::Priority::ERROR, __VA_ARGS__)
#define CINDRAL_WARNF(...) CINDRAL_LOGF_(::Cindral::Logger::Priority::WARN, __VA_ARGS__)
#define CINDRAL_NOTICEF(...) CINDRAL_LOGF_(::Cindral::Logger::Priority::NOTICE, __VA_ARGS__)
#define CINDRAL_INFOF(...) CINDRAL_LOGF_(::Cindral::Logger::Priority::INFO, __VA_ARGS__)
#define CINDRAL_DEBUGF(...) CINDRAL_LOGF_(::Cindral::Logger::Priority::DEBUG, __VA_ARGS__)

#define CINDRAL_ALERT(_msg_) CINDRAL_LOG_(::Cindral::Logger::Priority::ALERT, _msg_)
#define CINDRAL_CRIT(_msg_) CINDRAL_LOG_(::Cindral::Logger::Priority::CRIT, _msg_)
#define CINDRAL_ERROR(_msg_) CINDRAL_LOG_(::Cindral::Logger::Priority::ERROR, _msg_)
#define CINDRAL_WARN(_msg_) CINDRAL_LOG_(::Cindral::Logger::Priority::WARN, _msg_)
#define CINDRAL_NOTICE(_msg_) CINDRAL_LOG_(::Cindral::Logger::Priority::NOTICE, _msg_)
#define CINDRAL_INFO(_msg_) CINDRAL_LOG_(::Cindral::Logger::Priority::INFO, _msg_)
#define CINDRAL_DEBUG(_msg_) CINDRAL_LOG_(::Cindral::Logger::Priority::DEBUG, _msg_)

#define CINDRAL_FATAL_OUT CINDRAL_LOG_OUT_(::Cindral::Logger::Priority::FATAL)
#define CINDRAL_ALERT_OUT CINDRAL_LOG_OUT_(::Cindral::Logger::Priority::ALERT)
#define CINDRAL_CRIT_OUT CINDRAL_LOG_OUT_(::Cindral::Logger::Priority::CRIT)
#define CINDRAL_ERROR_OUT CINDRAL_LOG_OUT_(::Cindral::Logger::Priority::ERROR)
#define CINDRAL_WARN_OUT CINDRAL_LOG_OUT_(::Cindral::Logger::Priority::WARN)
#define CINDRAL_NOTICE_OUT CINDRAL_LOG_OUT_(::Cindral::Logger::Priority::NOTICE)
#define CINDRAL_INFO_OUT CINDRAL_LOG_OUT_(::Cindral::Logger::Priority::INFO)
#define CINDRAL_DEBUG_OUT CINDRAL_LOG_OUT_(::Cindral::Logger::Priority::DEBUG)
