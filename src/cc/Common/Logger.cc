/*
 * Turns messages into single lines on the writer's stream. The formatting methods and log_plain()
 * all end in log_string(), which locks, prints and flushes; none of them tests the level. The
 * writer takes its name from logger_name on the first get().
 */
#include "Common/Logger.h"

#include <cstdlib>
#include <ctime>

namespace Cindral {
namespace Logger {

const char* const priority_name[] = {"FATAL", "ALERT",  "CRIT", "ERROR",
                                     "WARN",  "NOTICE", "INFO", "DEBUG"};

String logger_name;
Mutex mutex;

LogWriter::LogWriter(const String& name)
    : show_line_numbers(true), test_mode(false), name(name), level(Priority::INFO), out(stdout) {}

void LogWriter::log_string(int level, const char* message) {
  if (!message)
    message = "";
  // The range test guards the table index: level 3 prints ERROR, while -1 or 8 prints UNKNOWN.
  const char* level_name =
      level >= Priority::FATAL && level <= Priority::DEBUG ? priority_name[level] : "UNKNOWN";
  // Held through the flush, so lines of several threads cannot mix. The mutex is not recursive:
  // nothing called from here on may log.
  Mutex::scoped_lock lock(mutex);
  if (test_mode)
    fprintf(out, "%s %s : %s\n", level_name, name.c_str(), message);
  else
    fprintf(out, "%u %s %s : %s\n", static_cast<unsigned>(time(nullptr)), level_name, name.c_str(),
            message);
  fflush(out);
}

void LogWriter::log_varargs(int level, const char* fmt, va_list args) {
  char buf[16384];
  // Keeps buf a valid, empty string should vsnprintf() fail without writing.
  buf[0] = 0;
  vsnprintf(buf, sizeof(buf), fmt, args);
  log_string(level, buf);
}

void LogWriter::log(int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  log_varargs(level, fmt, args);
  va_end(args);
}

void LogWriter::debug(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  log_varargs(Priority::DEBUG, fmt, args);
  va_end(args);
}

void initialize(const String& name) {
  // Has no effect on a writer that already exists, since that holds its own copy of the name.
  logger_name = name;
}

LogWriter* get() {
  // Created once, on first use, and never destroyed, so that threads still
  // running at exit can log.
  static LogWriter* writer = new LogWriter(logger_name);
  return writer;
}

namespace detail {

void log_plain(int level, const char* file, int line, const char* text) {
  LogWriter* writer = get();
  if (writer->show_line_numbers)
    writer->log_string(level, format("(%s:%d) %s", file, line, text).c_str());
  else
    writer->log(level, "%s", text); // the text is data, never a format
}

void fatal_end() {
  // abort() need not flush stdio buffers; the last line is out already because log_string()
  // flushes.
  std::abort();
}

void stream_prefix(std::ostream& out, const char* func, const char* file, int line) {
  out << func;
  // Gives "run (a.cc:12): " with line numbers on and "run: " with them off.
  if (get()->show_line_numbers)
    out << " (" << file << ":" << line << ")";
  out << ": ";
}

} // namespace detail
} // namespace Logger
} // namespace Cindral
