#pragma once

#include "AsyncComm/CommHeader.h"
#include "AsyncComm/MemoryAccount.h"
#include "Common/InetAddr.h"
#include "Common/String.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

namespace Cindral {

/// What the messaging layer delivers to a dispatch handler: a connection event, a message, an
/// error or a timer. The event owns its payload and its copy of the proxy name.
class Event {
public:
  enum Type { CONNECTION_ESTABLISHED, DISCONNECT, MESSAGE, ERROR, TIMER };

  Event(Type ct, const InetAddr& a, int err = 0) : type(ct), addr(a), error(err) {}
  ~Event();

  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  /// Copies the proxy name; an empty or null name leaves `proxy` null.
  void set_proxy(const char* name);

  /// One line describing the event, for logs.
  String to_str() const;

  /// Holds `bytes` more of the connection's account while the event lives: what the message
  /// holds, and what the answer to a request may take.
  void hold(const MemoryAccountPtr& account, size_t bytes) {
    m_account = account;
    m_held += bytes;
  }
  /// The event is handed on: it counts as in flight on its connection until it goes.
  void set_in_flight() {
    m_in_flight = true;
    m_account->flight_started();
  }

  int32_t type;
  InetAddr addr;
  const char* proxy = nullptr;

private:
  static constexpr size_t PROXY_INLINE_SIZE = 32;
  char* m_proxy_heap = nullptr;
  char m_proxy_inline[PROXY_INLINE_SIZE];
  MemoryAccountPtr m_account;
  size_t m_held = 0;
  bool m_in_flight = false;

public:
  InetAddr local_addr;
  int32_t error;
  CommHeader header;
  const uint8_t* payload = nullptr;
  size_t payload_len = 0;
  bool payload_aligned = false;
  /// Nonzero when the payload is a mapping of its own, of this length (a large message).
  size_t payload_mapped = 0;
  uint64_t group_id = 0;
  time_t arrival_time = 0;
};

typedef std::shared_ptr<Event> EventPtr;

} // namespace Cindral
