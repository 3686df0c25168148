#pragma once

#include "Common/Logger.h"

#include <cstdio>
#include <string>

namespace Cindral {

/// Sends the log writer's lines to a temporary file for the life of the
/// object, in test mode (no time stamps), and gives them back.  Restores the
/// writer's fields on destruction.
class LogCapture {
public:
  /// Captures at the writer's level as it stands.
  LogCapture() : m_writer(Logger::get()), m_file(tmpfile()) {
    m_out = m_writer->out;
    m_test_mode = m_writer->test_mode;
    m_show_line_numbers = m_writer->show_line_numbers;
    m_level = m_writer->level;
    m_writer->out = m_file;
    m_writer->test_mode = true;
  }

  /// Captures at @p level.
  explicit LogCapture(int32_t level) : LogCapture() { m_writer->level = level; }

  ~LogCapture() {
    m_writer->out = m_out;
    m_writer->test_mode = m_test_mode;
    m_writer->show_line_numbers = m_show_line_numbers;
    m_writer->level = m_level;
    fclose(m_file);
  }

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// Everything logged so far.
  std::string text() {
    fflush(m_file);
    std::string result;
    rewind(m_file);
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), m_file)) > 0)
      result.append(buf, n);
    fseek(m_file, 0, SEEK_END);
    return result;
  }

  /// Whether @p piece has been logged.
  bool contains(const std::string& piece) { return text().find(piece) != std::string::npos; }

  /// How many times @p piece has been logged.
  size_t count(const std::string& piece) {
    std::string all = text();
    size_t n = 0;
    for (size_t pos = all.find(piece); pos != std::string::npos; pos = all.find(piece, pos + 1))
      ++n;
    return n;
  }

  Logger::LogWriter* writer() { return m_writer; }

private:
  Logger::LogWriter* m_writer;
  FILE* m_file;
  FILE* m_out;
  bool m_test_mode;
  bool m_show_line_numbers;
  int32_t m_level;
};

} // namespace Cindral
