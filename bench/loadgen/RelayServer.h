#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Cindral::FsBroker::LoadGen {

/// The least work an append over a socket can do, as a yardstick for the broker's APPEND: a
/// server on 127.0.0.1 that takes blocks sent whole behind an 8-byte header (RelayWorkload),
/// write()s each with one call to a file of the connection's own (replaced every `rotate`
/// bytes; fdatasync after the write when the block asks for it) and answers each with an
/// 8-byte acknowledgement, those of one batch of received blocks in one send. Each connection
/// has a thread of its own, doing blocking reads.
class RelayServer {
public:
  /// Listens on 127.0.0.1:@p port (0: any free port). Throws std::runtime_error.
  RelayServer(const std::string& dir, uint16_t port, uint64_t rotate);
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;
  ~RelayServer();

  uint16_t port() const { return m_port; }

  /// Accepts and serves connections until stop(), then waits for their threads.
  void serve();

  /// Makes serve() return: closes the listening socket and ends every connection. Callable
  /// from any thread.
  void stop();

  /// Makes serve() stop accepting, end every connection and return. Safe in a signal handler.
  void interrupt();

private:
  void relay(int fd, int index);

  const std::string m_dir;
  const uint64_t m_rotate;
  int m_listener = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::mutex m_mutex;
  std::vector<int> m_connections;
  std::vector<std::thread> m_threads;
};

} // namespace Cindral::FsBroker::LoadGen
