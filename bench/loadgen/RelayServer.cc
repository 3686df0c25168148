/*
 * Accepts loopback connections and gives each a thread that appends the received blocks to a file
 * and acknowledges them. The accepting thread and the relay threads share the lists of connections
 * and threads under m_mutex, while m_stopping is atomic so that a signal handler can set it.
 * Shutting a socket down is what wakes a blocked thread; each relay() closes its own descriptor.
 * Once accepting has ended, serve() ends the connections and joins their threads.
 */
#include "RelayServer.h"

#include "RelayWorkload.h"

#include "Common/Serialization.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace Cindral::FsBroker::LoadGen {

namespace {

constexpr size_t BUFFER = 4u << 20;
constexpr size_t HEADER = RelayWorkload::HEADER;

/// Writes all @p size bytes to a file or, with @p socket, sends them to a connection.
bool put_all(int fd, const uint8_t* bytes, size_t size, bool socket) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a send to a closed connection into an error return, where SIGPIPE would
    // by default end the process.
    ssize_t n = socket ? ::send(fd, bytes, size, MSG_NOSIGNAL) : ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

} // namespace

RelayServer::RelayServer(const std::string& dir, uint16_t port, uint64_t rotate)
    : m_dir(dir), m_rotate(rotate) {
  m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listener < 0)
    throw std::runtime_error(std::string("socket: ") + strerror(errno));
  int one = 1;
  setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
      listen(m_listener, SOMAXCONN) < 0 ||
      getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) < 0) {
    // Saved first, since close() may change errno. The descriptor is closed by hand because no
    // destructor runs for an object whose constructor throws.
    int error = errno;
    ::close(m_listener);
    throw std::runtime_error(std::string("listen: ") + strerror(error));
  }
  m_port = ntohs(addr.sin_port);
}

RelayServer::~RelayServer() {
  stop();
  for (auto& thread : m_threads)
    if (thread.joinable())
      thread.join();
  ::close(m_listener);
}

void RelayServer::serve() {
  for (int index = 0;; ++index) {
    int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (m_stopping)
        break;
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      perror("relay-server: accept");
      if (errno == EMFILE || errno == ENFILE)
        usleep(100000);
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The lock covers both the check and the insertion. As stop() sets the flag before it takes
    // the lock, either the flag is seen here or stop() finds the new connection in the list.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) {
      ::close(fd);
      break;
    }
    m_connections.push_back(fd);
    m_threads.emplace_back([this, fd, index] { relay(fd, index); });
  }
  // interrupt() ends only the accepting, as a signal handler must not take the mutex; the
  // connections are ended here.
  stop();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Taken out under the lock but joined without it: relay() needs m_mutex to finish, so joining
    // while holding it would deadlock.
    threads.swap(m_threads);
  }
  for (auto& thread : threads)
    thread.join();
}

void RelayServer::interrupt() {
  // Set before the shutdown, so that the failing accept4() in serve() finds the flag.
  m_stopping = true;
  shutdown(m_listener, SHUT_RDWR);
}

void RelayServer::stop() {
  interrupt();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (int fd : m_connections)
    shutdown(fd, SHUT_RDWR);
}

void RelayServer::relay(int fd, int index) {
  std::string path = m_dir + "/relay-" + std::to_string(getpid()) + "-" + std::to_string(index);
  std::vector<uint8_t> buffer(BUFFER);
  std::vector<uint8_t> acks;
  acks.reserve(64 * 1024);
  // The bytes from start to end are received but not yet handled. With blocks of 100 bytes (108
  // with the header) and 150 received, one block is handled and start = 108, end = 150 leaves 42
  // bytes waiting for the rest.
  size_t start = 0, end = 0;
  uint64_t written = 0;
  int file = -1;
  bool healthy = true;
  while (healthy) {
    // There must be room behind end: a read of 0 bytes returns 0, which would pass for the end of
    // the connection. The moves to the front below keep that room.
    ssize_t n = read(fd, buffer.data() + end, buffer.size() - end);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    end += static_cast<size_t>(n);
    while (end - start >= HEADER) {
      const uint8_t* cursor = buffer.data() + start;
      size_t remain = HEADER;
      uint32_t id = Serialization::decode_i32(&cursor, &remain);
      uint32_t word = Serialization::decode_i32(&cursor, &remain);
      // The top bit asks for a sync and the rest is the length: 0x80001000 is a synced block of
      // 4096 bytes.
      uint32_t length = word & ~RelayWorkload::SYNC_FLAG;
      if (length > RelayWorkload::MAX_BLOCK) {
        healthy = false;
        break;
      }
      size_t whole = HEADER + length;
      if (end - start < whole) {
        // Make room for the rest of this block.
        if (whole > buffer.size())
          buffer.resize(whole);
        if (start + whole > buffer.size()) {
          memmove(buffer.data(), buffer.data() + start, end - start);
          end -= start;
          start = 0;
        }
        break;
      }
      // Checked before the write, so a file may pass the limit by part of a block. With a limit of
      // 10000 and blocks of 4096, three blocks make 12288 bytes and the fourth starts a new file.
      if (file < 0 || written >= m_rotate) {
        if (file >= 0) {
          ::close(file);
          unlink(path.c_str());
        }
        file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        written = 0;
        if (file < 0) {
          perror(("relay-server: " + path).c_str());
          healthy = false;
          break;
        }
      }
      if (!put_all(file, buffer.data() + start + HEADER, length, false) ||
          ((word & RelayWorkload::SYNC_FLAG) && fdatasync(file) < 0)) {
        perror(("relay-server: write " + path).c_str());
        healthy = false;
        break;
      }
      written += length;
      start += whole;
      uint8_t ack[HEADER];
      uint8_t* out = ack;
      Serialization::encode_i32(&out, id);
      Serialization::encode_i32(&out, length);
      acks.insert(acks.end(), ack, ack + HEADER);
    }
    if (start == end) {
      start = end = 0;
    } else if (end == buffer.size()) {
      memmove(buffer.data(), buffer.data() + start, end - start);
      end -= start;
      start = 0;
    }
    if (!acks.empty()) {
      // After a failure the acknowledgements gathered from this read are dropped and the
      // connection ends.
      healthy = healthy && put_all(fd, acks.data(), acks.size(), true);
      acks.clear();
    }
  }
  if (file >= 0) {
    ::close(file);
    unlink(path.c_str());
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // Removed before the close and under the lock; otherwise stop() could shut down a newer
  // descriptor that was given the same number.
  std::erase(m_connections, fd);
  ::close(fd);
}

} // namespace Cindral::FsBroker::LoadGen
