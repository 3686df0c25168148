#pragma once

#include "FsBroker/tests/support/Eventually.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cindral::FsBroker::Test {

/// The FIFO at which the fault-injecting broker holds every call of one cluster function (its
/// environment variable CINDRAL_TEST_HDFS_GATE names both): a call waits there for one byte, so
/// a test knows a call is in progress and decides when it ends.
class CallGate {
public:
  CallGate(std::string call, std::string path) : m_call(std::move(call)), m_path(std::move(path)) {
    if (mkfifo(m_path.c_str(), 0600) != 0)
      throw std::runtime_error("mkfifo " + m_path + ": " + strerror(errno));
  }
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;
  ~CallGate() {
    if (m_writer >= 0)
      close(m_writer);
  }

  /// The value of CINDRAL_TEST_HDFS_GATE for the broker.
  std::string setting() const { return m_call + ":" + m_path; }

  /// Waits until a call of the broker waits at the gate.
  bool wait_for_reader(int timeout_ms = 20000) {
    // Opening for writing without blocking succeeds only once a reader has the FIFO open.
    return eventually(
        [&] {
          m_writer = open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
          return m_writer >= 0;
        },
        timeout_ms);
  }

  /// Lets the waiting call go on.
  void release() {
    if (m_writer < 0)
      return;
    char byte = 1;
    while (write(m_writer, &byte, 1) < 0 && errno == EINTR) {
    }
    close(m_writer);
    m_writer = -1;
  }

private:
  std::string m_call;
  std::string m_path;
  int m_writer{-1};
};

} // namespace Cindral::FsBroker::Test
