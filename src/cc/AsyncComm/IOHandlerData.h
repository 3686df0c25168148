#pragma once

#include "AsyncComm/CommBuf.h"
#include "AsyncComm/FlowControl.h"
#include "AsyncComm/IOHandler.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace Cindral {

/// The I/O handler of one TCP connection, accepted or opened by Comm::connect.
/// On its reactor's thread it cuts the byte stream into messages and delivers
/// them as MESSAGE events; it queues outgoing messages, writes as much as the
/// socket takes on the sending thread, and lets the reactor thread write the rest.
///
/// Reading: small messages are cut out of a buffer of the reactor thread, so that
/// one read serves several pipelined messages; large payloads are read straight
/// into their own buffer, which grows with the bytes that have arrived, never
/// from the announced length alone; a large message waits for its room in a
/// process-wide budget (see ReceiveBudget). An incoming message that makes no progress for the
/// stall time-out ends the connection.
///
/// Writing: one thread at a time writes, outside the mutex, as many queued
/// messages as one writev takes; other senders queue and leave.
///
/// Answers in flight (queued to send, or promised to requests already handed on:
/// see DispatchHandler::expected_response_size) stay under a bound per connection:
/// past it the connection is not read from, and requests already read wait, not
/// yet handed on, until answers have left.
///
/// Everything a peer sends is untrusted: a header length outside 38..64, a total
/// length below the header length or above ms_max_message_size, and an alignment
/// that is not a power of two between the pointer size and 4096 all end this
/// connection only.
class IOHandlerData : public IOHandler {
public:
  IOHandlerData(int sd, const InetAddr& addr, const DispatchHandlerPtr& dhp,
                bool connected = false);
  ~IOHandlerData() override;

  void disconnect() override;

  /// Queues one message and writes what the socket takes. A request that
  /// expects a response (dh given, nonzero id, FLAG_REQUEST) is entered in the
  /// reactor's request cache before any byte is written; when the send fails it
  /// is taken out again, so the caller sees exactly one outcome: the error code.
  int send_message(CommBufPtr& cbp, uint32_t timeout_ms = 0, DispatchHandler* dh = nullptr);

  /// True for a connection this process opened (Comm::connect); only those may
  /// carry proxy-map updates.
  bool is_outgoing() const { return m_outgoing; }

  /// Whether the incoming message has made no progress for the stall time-out.
  bool stalled(int64_t now_ms) const override;

  /// Largest total length of a message accepted from a peer.
  static uint32_t ms_max_message_size;
  /// Largest payload alignment accepted from a peer.
  static constexpr uint16_t MAX_ALIGNMENT = 4096;
  /// Bound of the answers in flight on one connection.
  static size_t ms_max_in_flight;
  /// How long an incoming message may make no progress (the request time-out).
  static uint32_t ms_stall_timeout_ms;

protected:
  bool handle(uint32_t events, time_t arrival_time) override;

private:
  bool handle_hangup(uint32_t events);
  bool handle_write_readiness();
  /// Writes queued messages until the queue is empty or the socket is full; called
  /// and returns with m_mutex held, which it releases while writing.
  int write_queue(std::unique_lock<std::mutex>& lock);
  /// Writes what senders left to the reactor thread while it was reading; an error code when
  /// the connection is broken.
  int write_pending();
  /// Reads and handles messages until the socket is drained or reading must stop;
  /// the errno of a failed read, else 0.
  int read_messages(time_t arrival_time, bool& eof);
  /// Cuts messages out of bytes read into the reactor thread's buffer.
  void parse(const uint8_t* data, size_t len, time_t arrival_time);
  /// The header is complete as far as asked for; false when it is longer and more
  /// bytes are needed. `in_hand`: bytes of the payload already read.
  bool handle_message_header(time_t arrival_time, size_t in_hand);
  void allocate_payload(size_t len, uint16_t alignment, size_t in_hand);
  /// Makes room for more of a large payload; false while it waits for the receive budget.
  bool grow_payload();
  void release_payload();
  void handle_message_body();
  void hand_on(EventPtr& event, size_t promise);
  /// Hands on the requests held back for room, in order; false when one still waits.
  bool deliver_deferred();
  /// Stops reading until room comes back; false when it came back meanwhile.
  bool stop_reading();
  /// Stops reading until this connection is woken.
  void pause_reading();
  void resume_reading();
  void handle_disconnect();
  void reset_incoming_message();
  bool message_incomplete() const {
    return m_got_header || m_message_header_ptr != m_message_header;
  }

  bool m_connected;
  bool m_outgoing;

  // Reading, the reactor thread's own.
  bool m_got_header{false};
  bool m_message_aligned{false};
  /// The last payload was large: headers are read alone and payloads straight into
  /// their buffers, so large messages are never copied.
  bool m_large_stream{false};
  /// Reading is stopped for room; m_read_interest_off when the poll interest says so.
  bool m_read_blocked{false};
  bool m_read_interest_off{false};
  bool m_progress_watched{false};
  EventPtr m_event;
  uint8_t m_message_header[64];
  uint8_t* m_message_header_ptr;
  size_t m_message_header_remaining;
  uint8_t* m_message{nullptr};
  uint8_t* m_message_ptr{nullptr};
  size_t m_message_remaining{0};
  size_t m_message_capacity{0};
  uint16_t m_message_alignment{0};
  size_t m_message_mapped{0}; ///< the length of the payload's mapping, when it is one
  size_t m_message_charge{0}; ///< receive budget held by the incoming message
  bool m_budget_wait{false};  ///< the message waits for its room in the receive budget
  std::atomic<int64_t> m_progress_ms{0};
  /// Requests read but held back for room, with what their answers may take.
  std::deque<std::pair<EventPtr, size_t>> m_deferred;

  // Writing, under m_mutex.
  std::deque<CommBufPtr> m_send_queue;
  /// A thread writes queued messages, without the mutex; set and cleared under it.
  std::atomic<bool> m_writing{false};
  /// Write readiness was reported while a thread was writing.
  bool m_out_ready{false};
  /// The reactor thread is inside a read of the socket; messages queued then are pending for it.
  std::atomic<bool> m_reading{false};
  std::atomic<bool> m_send_pending{false};
  FlowControlPtr m_flow;
};

} // namespace Cindral
