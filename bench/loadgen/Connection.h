#pragma once

#include "Answer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/uio.h>
#include <vector>

namespace Cindral::FsBroker::LoadGen {

/// One non-blocking TCP connection to a server on 127.0.0.1 with everything a pipelining client
/// needs, allocated once: a receive buffer, a queue of byte ranges to send (not copied: they
/// stay where they are until written), and the slots of the requests in flight, each with room
/// for the request's own leading bytes. Used by one thread at a time.
class Connection {
public:
  /// A request in flight.
  struct Slot {
    uint32_t id = 0;
    /// What the request was, in its workload's own terms.
    uint32_t tag = 0;
    uint64_t sent_ns = 0;
    /// Room for the request's header and record.
    uint8_t* prefix = nullptr;
  };

  /// @p slots requests can be in flight at once (at most 65536), each with @p prefix_bytes of
  /// room; the receive buffer holds @p read_buffer bytes.
  Connection(size_t read_buffer, uint32_t slots, size_t prefix_bytes);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  /// Connects to 127.0.0.1:port. An attempt that is refused or not answered within two seconds
  /// (as when a burst of connections overruns the listen backlog) is made again, up to
  /// @p attempts in all. Returns 0, or the errno of the last failure.
  int connect(uint16_t port, int attempts = CONNECT_ATTEMPTS);

  static constexpr int CONNECT_ATTEMPTS = 50;

  /// Takes over a connected socket made elsewhere (it is made non-blocking).
  void adopt(int fd);

  int fd() const { return m_fd; }
  size_t prefix_bytes() const { return m_prefix_bytes; }

  /// A free slot with a new, nonzero id; nullptr when every slot is in flight.
  Slot* acquire();
  /// The slot in flight with this id; nullptr when there is none.
  Slot* find(uint32_t id);
  void release(Slot& slot);
  uint32_t in_flight() const { return m_in_flight; }

  /// Queues @p size bytes at @p bytes for sending; they must stay valid until written.
  void send(const void* bytes, size_t size);
  /// Writes as much of the queue as the socket takes. True when nothing is left. Throws
  /// std::runtime_error when the connection fails.
  bool flush();
  bool output_pending() const { return m_out_head != m_out_tail; }

  /// One read into the receive buffer: the bytes read, 0 when there was nothing to read.
  /// @p more tells whether the read filled all the room it had, so that more may be waiting.
  /// Throws std::runtime_error at the end of the stream or on a failure.
  size_t receive(bool& more);

  /// The next whole answer in the buffer, its data bytes consumed; false when more bytes must
  /// come first. Throws what the parser throws, and std::runtime_error for an answer longer
  /// than the receive buffer.
  bool next_answer(AnswerParser& parser, Answer& answer);

  /// Blocks until the queue is written and an answer is whole, for at most @p timeout_ms.
  /// Throws std::runtime_error on a time-out or a failure.
  Answer await_answer(AnswerParser& parser, int timeout_ms);

  /// Closes the socket (also done by the destructor).
  void close();

private:
  /// Waits for @p events on the socket; throws on a time-out.
  void wait_for(short events, int timeout_ms);

  int m_fd = -1;

  std::unique_ptr<uint8_t[]> m_in;
  size_t m_in_capacity;
  size_t m_in_start = 0;
  size_t m_in_end = 0;
  /// Data bytes of the held answer still to come.
  uint64_t m_skip = 0;
  Answer m_held;

  std::vector<iovec> m_out;
  size_t m_out_head = 0;
  size_t m_out_tail = 0;

  std::vector<Slot> m_slots;
  std::vector<uint16_t> m_generation;
  std::vector<uint32_t> m_free;
  std::unique_ptr<uint8_t[]> m_prefixes;
  size_t m_prefix_bytes;
  uint32_t m_in_flight = 0;
};

} // namespace Cindral::FsBroker::LoadGen
