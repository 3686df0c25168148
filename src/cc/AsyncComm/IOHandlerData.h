#pragma once

#include "AsyncComm/CommBuf.h"
#include "AsyncComm/IOHandler.h"

#include <cstdint>
#include <list>

namespace Cindral {

/// The I/O handler of one TCP connection, accepted or opened by Comm::connect.
/// On its reactor's thread it cuts the byte stream into messages and delivers
/// them as MESSAGE events; it queues outgoing messages, writes as much as the
/// socket takes on the sending thread, and lets the reactor thread write the rest.
///
/// Everything a peer sends is untrusted: a header length outside 38..64, a total
/// length below the header length or above ms_max_message_size, an alignment
/// that is not a power of two between the pointer size and 4096, and a payload
/// that cannot be allocated all end this connection only.
class IOHandlerData : public IOHandler {
public:
  IOHandlerData(int sd, const InetAddr& addr, const DispatchHandlerPtr& dhp,
                bool connected = false);
  ~IOHandlerData() override;

  bool handle_event(struct pollfd* event, time_t arrival_time) override;
  bool handle_event(struct epoll_event* event, time_t arrival_time) override;
  void disconnect() override;

  /// Queues one message and writes what the socket takes. A request that
  /// expects a response (dh given, nonzero id, FLAG_REQUEST) is entered in the
  /// reactor's request cache before any byte is written; when the write fails it
  /// is taken out again, so the caller sees exactly one outcome: the error code.
  int send_message(CommBufPtr& cbp, uint32_t timeout_ms = 0, DispatchHandler* dh = nullptr);

  /// True for a connection this process opened (Comm::connect); only those may
  /// carry proxy-map updates.
  bool is_outgoing() const { return m_outgoing; }

  /// Largest total length of a message accepted from a peer.
  static uint32_t ms_max_message_size;
  /// Largest payload alignment accepted from a peer.
  static constexpr uint16_t MAX_ALIGNMENT = 4096;

private:
  bool handle(uint32_t events, bool use_poll, time_t arrival_time);
  bool handle_hangup(uint32_t events, bool use_poll);
  bool handle_write_readiness();
  int flush_send_queue();
  void handle_message_header(time_t arrival_time);
  void handle_message_body();
  void handle_disconnect();
  void reset_incoming_message();
  /// Reads at most len bytes; returns the count, sets eof at end of stream and
  /// error to the errno of a failure before any byte.
  size_t read_piece(uint8_t* buf, size_t len, bool& eof, int& error);

  bool m_connected;
  bool m_outgoing;
  bool m_got_header{false};
  bool m_message_aligned{false};
  EventPtr m_event;
  uint8_t m_message_header[64];
  uint8_t* m_message_header_ptr;
  size_t m_message_header_remaining;
  uint8_t* m_message{nullptr};
  uint8_t* m_message_ptr{nullptr};
  size_t m_message_remaining{0};
  std::list<CommBufPtr> m_send_queue;
};

} // namespace Cindral
