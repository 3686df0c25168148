/*
 * Redirects the shared log writer into a temporary file so that a test can search what was logged,
 * and restores the previous stream and mode on destruction.
 */
#pragma once

#include "Common/Logger.h"

#include <cstdio>
#include <string>

namespace Cindral {

/// Collects the log writer's lines (without time stamps) while it lives.
class LogLines {
public:
  LogLines() : m_writer(Logger::get()), m_file(tmpfile()) {
    m_out = m_writer->out;
    m_test_mode = m_writer->test_mode;
    m_writer->out = m_file;
    m_writer->test_mode = true;
  }

  ~LogLines() {
    m_writer->out = m_out;
    m_writer->test_mode = m_test_mode;
    fclose(m_file);
  }

  // A copy would restore the writer and close the file a second time.
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::string text() {
    fflush(m_file);
    rewind(m_file);
    std::string result;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), m_file)) > 0)
      result.append(buf, n);
    // Returns to the end so that later log lines are appended.
    fseek(m_file, 0, SEEK_END);
    return result;
  }

  bool contains(const std::string& piece) { return text().find(piece) != std::string::npos; }

private:
  Logger::LogWriter* m_writer;
  FILE* m_file;
  FILE* m_out;
  bool m_test_mode;
};

} // namespace Cindral
