#pragma once

#include "AsyncComm/CommBuf.h"
#include "AsyncComm/IOHandler.h"
#include "AsyncComm/MemoryAccount.h"
#include "AsyncComm/PayloadBuffer.h"
#include "AsyncComm/SendQueue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Cindral {

/// The I/O handler of one TCP connection, accepted or opened by Comm::connect.
/// On its reactor's thread it cuts the byte stream into messages and delivers
/// them as MESSAGE events; it queues outgoing messages, writes as much as the
/// socket takes on the sending thread, and lets the reactor thread write the rest.
///
/// Reading: small messages are cut out of a buffer of the reactor thread, so that
/// one read serves several pipelined messages; large payloads are read straight
/// into their own buffer (PayloadBuffer).
///
/// What the connection holds is charged to its MemoryAccount, and that is why it
/// waits: a message is read on once the room for it is taken when its header has
/// arrived, a request is handed on once the room its answer may take is taken,
/// and the connection is not read while it holds its bound. While it waits it is
/// not read, and bytes it has read and not yet cut into messages are kept; it is
/// woken once, when the room is there.
///
/// When the peer has sent its last byte (end of stream, or a half-close under
/// edge-triggered epoll), every complete message is still handed on and
/// answered; the connection ends when nothing of it is left in flight.
///
/// An incoming message that does not advance by a step (its header; a sixteenth
/// of its payload, at least 64 KiB) within the stall time-out ends the connection,
/// and so do answers that the peer does not take at that rate; time spent waiting
/// for room does not count.
///
/// Writing: one thread at a time writes, outside the mutex, as many queued
/// messages as one writev takes; other senders queue and leave.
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

  Progress progress(int64_t now_ms) override;

  /// What the connection holds.
  const MemoryAccount& account() const { return *m_account; }

  /// Largest total length of a message accepted from a peer.
  static uint32_t ms_max_message_size;
  /// Largest payload alignment accepted from a peer.
  static constexpr uint16_t MAX_ALIGNMENT = 4096;
  /// How long a message or an answer may make no progress (the request time-out).
  static uint32_t ms_stall_timeout_ms;
  /// Messages sent while their connection's reactor thread was reading, left to it to write.
  static std::atomic<uint64_t> ms_left_to_reader;

protected:
  bool handle(uint32_t events, time_t arrival_time) override;

private:
  /// What the reading side waits for, if anything.
  enum class Wait {
    NONE,
    MESSAGE_ROOM, ///< room for the message whose header has arrived
    ANSWER_ROOM,  ///< room for the answer of the request held back
    READ_ROOM,    ///< the connection holds its bound
    IDLE,         ///< the peer sent its last byte; the last answers are to leave
  };

  bool handle_hangup(uint32_t events);
  bool handle_write_readiness();
  /// Writes queued messages until the queue is empty or the socket is full; called
  /// and returns with m_mutex held, which it releases while writing.
  int write_queue(std::unique_lock<std::mutex>& lock);
  /// Writes what senders left to the reactor thread while it was reading; an error code when
  /// the connection is broken.
  int write_pending();

  /// Reads and handles messages until the socket is drained or the connection must wait; the
  /// errno of a failed read, else 0.
  int read_messages(time_t arrival_time);
  /// Ends a wait whose room has come; false while it goes on.
  bool end_wait();
  /// Cuts messages out of bytes at hand, and goes on with the message being read as far as they
  /// allow; returns how many were used (fewer when the connection must wait).
  size_t parse(const uint8_t* data, size_t len, time_t arrival_time);
  /// Decodes and checks a complete header; false when it is longer and more bytes are needed.
  bool handle_message_header(time_t arrival_time);
  /// Takes the room of the message whose header has arrived and starts its payload; false while
  /// it waits for the room. `in_hand`: bytes of the payload already read.
  bool start_payload(size_t in_hand);
  /// Grows the payload's buffer when it is full; the connection ends when memory is short.
  void make_payload_room();
  void handle_message_body();
  void hand_on(EventPtr& event, size_t promise);
  void reset_incoming_message();
  bool message_incomplete() const {
    return m_got_header || m_message_header_ptr != m_message_header;
  }
  /// Keeps bytes read and not yet cut into messages, while the connection waits.
  void keep_unparsed(const uint8_t* data, size_t len);
  void parse_unparsed(time_t arrival_time);
  /// Reads from the socket only while nothing is awaited and the stream goes on.
  void update_read_interest();
  /// The clock of the incoming message restarts when it advances by a step.
  void note_progress(size_t bytes);
  size_t progress_step() const;
  /// Has the reactor watch this connection's progress while a message is incomplete or answers
  /// wait for the peer.
  void update_watch();
  /// The peer sends no more: ends the connection once everything it sent is answered.
  bool finish_input();
  void handle_disconnect();

  bool m_connected;
  bool m_outgoing;
  MemoryAccountPtr m_account;

  // Reading, the reactor thread's own.
  Wait m_wait{Wait::NONE};
  size_t m_wait_bytes{0};
  bool m_got_header{false};
  /// The last payload was large: headers are read alone and payloads straight into
  /// their buffers, so large messages are never copied.
  bool m_large_stream{false};
  /// The stream has no more bytes, and the peer sends no more (end of stream, half-close).
  bool m_eof{false};
  bool m_peer_closed{false};
  bool m_read_interest_off{false};
  EventPtr m_event;
  uint8_t m_message_header[64];
  uint8_t* m_message_header_ptr;
  size_t m_message_header_remaining;
  PayloadBuffer m_payload;
  /// Charged for the incoming message since its header arrived.
  size_t m_message_charge{0};
  /// A request held back until the room for its answer is taken.
  EventPtr m_held_back;
  /// Bytes read and not yet cut into messages.
  std::unique_ptr<uint8_t[]> m_unparsed;
  size_t m_unparsed_start{0};
  size_t m_unparsed_end{0};
  size_t m_unparsed_charge{0};
  /// Progress of the incoming message: its number, when it last advanced a step, and the bytes
  /// since then.
  uint64_t m_message_seq{0};
  uint64_t m_progress_seq{~0ull};
  int64_t m_progress_ms{0};
  size_t m_progress_bytes{0};
  std::atomic<bool> m_watched{false};

  // Writing, under m_mutex.
  SendQueue m_send_queue;
  /// A thread writes queued messages, without the mutex; set and cleared under it.
  std::atomic<bool> m_writing{false};
  /// Write readiness was reported while a thread was writing.
  bool m_out_ready{false};
  /// The reactor thread is inside a read of the socket; messages queued then are pending for it.
  std::atomic<bool> m_reading{false};
  std::atomic<bool> m_send_pending{false};
  /// The socket filled up with answers still queued: since when, and what left since. The flag is
  /// also read without the mutex, to start watching the connection.
  std::atomic<bool> m_send_blocked{false};
  int64_t m_send_progress_ms{0};
  size_t m_send_progress_bytes{0};
};

} // namespace Cindral
