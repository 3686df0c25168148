#pragma once

#include "AsyncComm/CommBuf.h"
#include "AsyncComm/IOHandler.h"

#include <list>
#include <utility>

namespace Cindral {

/// The I/O handler of one bound UDP socket. Every datagram carries one whole
/// message; each received datagram becomes a MESSAGE event for the default
/// dispatch handler. Datagrams too short for their header are dropped with an
/// ERROR line; a message that cannot leave whole is dropped, never sent cut.
class IOHandlerDatagram : public IOHandler {
public:
  IOHandlerDatagram(int sd, const DispatchHandlerPtr& dhp);
  ~IOHandlerDatagram() override;

  /// Queues one message for addr and sends what the socket takes.
  int send_message(const InetAddr& addr, CommBufPtr& cbp);
  int handle_write_readiness();
  int flush_send_queue();

  static constexpr size_t MESSAGE_BUFFER_SIZE = 65536;

protected:
  bool handle(uint32_t events, time_t arrival_time) override;

private:
  bool receive_loop(time_t arrival_time);
  void report_error(const InetAddr& addr, int error);

  uint8_t* m_message;
  std::list<std::pair<InetAddr, CommBufPtr>> m_send_queue;
};

} // namespace Cindral
