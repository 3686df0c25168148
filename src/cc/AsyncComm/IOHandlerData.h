#pragma once

#include "AsyncComm/CommBuf.h"
#include "AsyncComm/IOHandler.h"
#include "AsyncComm/MemoryAccount.h"
#include "AsyncComm/MessageReader.h"
#include "AsyncComm/MessageWriter.h"
#include "AsyncComm/StallClock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Cindral {

/// The I/O handler of one TCP connection, accepted or opened by Comm::connect. It wires a
/// MessageReader and a MessageWriter to the socket: on its reactor's thread it reads the byte
/// stream, has the reader cut it into messages and delivers them as MESSAGE events; senders
/// queue outgoing messages with the writer, which writes what the socket takes.
///
/// What the connection holds is charged to its MemoryAccount, and that is why it waits: a
/// message is read on once the room for it is taken when its header has arrived, a request is
/// handed on once the room its answer may take is taken, and the connection is not read while it
/// holds its bound. While it waits it is not read, and bytes it has read and not yet cut into
/// messages are kept; it is woken once, when the room is there. A connection its pool sheds
/// (it holds room its peer does not take back while others wait) ends.
///
/// When the peer has sent its last byte (end of stream, or a half-close under edge-triggered
/// epoll), every complete message is still handed on and answered; the connection ends when
/// nothing of it is left in flight.
///
/// An incoming message that does not advance by a step (its header; a sixteenth of its payload,
/// at least 64 KiB) within the stall time-out ends the connection, and so do answers that the
/// peer does not take at that rate; time spent waiting for room does not count. The reactor
/// watches the connection (ProgressWatch) while either may stall or while it waits for room.
class IOHandlerData : public IOHandler,
                      private MessageWriter::Socket,
                      private MemoryAccount::Owner {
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
  /// How long a message or an answer may make no progress (the request time-out).
  static uint32_t ms_stall_timeout_ms;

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

  // MessageWriter::Socket
  ssize_t write(const struct iovec* vec, int count) override;
  int want_write(bool on) override;
  void blocked() override;
  int descriptor() const override { return m_sd; }
  // MemoryAccount::Owner
  void room_ready() override { wake(); }
  void shed(uint64_t rate) override;

  bool handle_hangup(uint32_t events);
  bool handle_write_readiness();

  /// Reads and handles messages until the socket is drained or the connection must wait; the
  /// errno of a failed read, else 0.
  int read_messages(time_t arrival_time);
  /// Ends a wait whose room has come; false while it goes on.
  bool end_wait();
  /// Hands on the messages the bytes at hand complete; false when the connection must wait.
  bool cut_messages(time_t arrival_time);
  /// Takes the room of the message whose header has arrived; false while it waits for it.
  bool take_message_room(size_t cost);
  void handle_message(EventPtr event);
  void hand_on(EventPtr& event, size_t promise);
  bool waits_for_room() const {
    return m_wait == Wait::MESSAGE_ROOM || m_wait == Wait::ANSWER_ROOM || m_wait == Wait::READ_ROOM;
  }
  /// Reads from the socket only while nothing is awaited and the stream goes on.
  void update_read_interest();
  /// The clock of the incoming message runs while it waits on the peer; `bytes` just read.
  void update_incoming_clock(size_t bytes);
  /// Has the reactor watch this connection while anything of it may stall or it waits for room.
  void update_watch();
  /// The peer sends no more: ends the connection once everything it sent is answered.
  bool finish_input();
  void handle_disconnect();

  bool m_connected;
  bool m_outgoing;
  MemoryAccountPtr m_account;

  // Reading, the reactor thread's own.
  MessageReader m_reader;
  Wait m_wait{Wait::NONE};
  size_t m_wait_bytes{0};
  /// The stream has no more bytes, and the peer sends no more (end of stream, half-close).
  bool m_eof{false};
  bool m_peer_closed{false};
  bool m_read_interest_off{false};
  /// Charged for the incoming message since its header arrived (in the lane, or not).
  size_t m_message_charge{0};
  bool m_message_in_lane{false};
  /// Charged for the bytes the reader keeps while the connection waits.
  size_t m_kept_charge{0};
  /// A request held back until the room for its answer is taken.
  EventPtr m_held_back;
  StallClock m_incoming_clock;
  /// The message the incoming clock times (the reader's count of completed messages).
  uint64_t m_clock_message{0};

  // Writing, under m_mutex.
  MessageWriter m_writer;

  /// The pool shed the connection, and what its peer's rate was.
  std::atomic<bool> m_shed{false};
  std::atomic<uint64_t> m_shed_rate{0};
};

} // namespace Cindral
