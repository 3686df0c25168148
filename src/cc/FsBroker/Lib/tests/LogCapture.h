#pragma once

#include "Common/Logger.h"
#include "Common/String.h"

#include <cstdio>

/// Sends the process's log lines to a temporary file for the life of the object.
class LogCapture {
public:
  explicit LogCapture(int level = Cindral::Logger::Priority::INFO) {
    auto* writer = Cindral::Logger::get();
    m_saved_out = writer->out;
    m_saved_level = writer->level;
    m_file = tmpfile();
    writer->out = m_file;
    writer->level = level;
  }

  ~LogCapture() {
    auto* writer = Cindral::Logger::get();
    writer->out = m_saved_out;
    writer->level = m_saved_level;
    fclose(m_file);
  }

  /// Everything logged so far.
  Cindral::String text() {
    fflush(m_file);
    rewind(m_file);
    Cindral::String out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), m_file)) > 0)
      out.append(buf, n);
    return out;
  }

  /// Number of times `needle` occurs in the log.
  size_t count(const Cindral::String& needle) {
    Cindral::String all = text();
    size_t n = 0;
    for (size_t pos = all.find(needle); pos != Cindral::String::npos;
         pos = all.find(needle, pos + 1))
      ++n;
    return n;
  }

private:
  FILE* m_file;
  FILE* m_saved_out;
  int m_saved_level;
};
