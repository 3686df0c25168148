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
  LogCapture() : m_writer(Logger::get()), m_file(tmpfile()) {
    m_out = m_writer->out;
    m_test_mode = m_writer->test_mode;
    m_show_line_numbers = m_writer->show_line_numbers;
    m_level = m_writer->level;
    m_writer->out = m_file;
    m_writer->test_mode = true;
  }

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
