#pragma once

#include "FsBroker/mapr/tests/support/BrokerProcess.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cindral::FsBroker::EndToEnd {

/// The FIFO at which the fault-injecting broker holds every read (its environment variable
/// CINDRAL_TEST_HDFS_READ_GATE names it): a read waits there for one byte, so a test knows a read
/// is in progress and decides when it ends.
class ReadGate {
public:
  explicit ReadGate(std::string path) : m_path(std::move(path)) {
    if (mkfifo(m_path.c_str(), 0600) != 0)
      throw std::runtime_error("mkfifo " + m_path + ": " + strerror(errno));
  }
  ReadGate(const ReadGate&) = delete;
  ReadGate& operator=(const ReadGate&) = delete;
  ~ReadGate() {
    if (m_writer >= 0)
      close(m_writer);
  }

  const std::string& path() const { return m_path; }

  /// Waits until a read of the broker waits at the gate.
  bool wait_for_reader(int timeout_ms = 20000) {
    // Opening for writing without blocking succeeds only once a reader has the FIFO open.
    return eventually(
        [&] {
          m_writer = open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
          return m_writer >= 0;
        },
        timeout_ms);
  }

  /// Lets the waiting read go on.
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
  std::string m_path;
  int m_writer{-1};
};

} // namespace Cindral::FsBroker::EndToEnd
