#include "Tools/Lib/ConsoleOutputSquelcher.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace Cindral {

namespace {

/// Points @p fd at /dev/null and returns a duplicate of its old target. Without a duplicate the
/// old target could never be put back, so the descriptor is then left alone.
int squelch(FILE* stream, int fd) {
  fflush(stream);
  int saved = dup(fd);
  if (saved < 0)
    return saved;
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, fd);
  close(null_fd);
  return saved;
}

void restore(FILE* stream, int fd, int saved) {
  fflush(stream);
  if (saved < 0)
    return;
  dup2(saved, fd);
  close(saved);
}

} // namespace

ConsoleOutputSquelcher::ConsoleOutputSquelcher() {
  m_saved_stdout = squelch(stdout, 1);
  m_saved_stderr = squelch(stderr, 2);
}

ConsoleOutputSquelcher::~ConsoleOutputSquelcher() {
  restore(stdout, 1, m_saved_stdout);
  restore(stderr, 2, m_saved_stderr);
}

} // namespace Cindral
