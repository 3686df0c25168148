#pragma once

#include "AsyncComm/CommAddress.h"
#include "AsyncComm/ProxyMap.h"
#include "AsyncComm/Timer.h"
#include "Common/InetAddr.h"
#include "Common/SockAddrMap.h"
#include "Common/String.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>

namespace Cindral {

class IOHandler;
class IOHandlerAccept;
class IOHandlerData;
class IOHandlerDatagram;
class IOHandlerRaw;

/// The process-wide registry of live I/O handlers. It finds the handler that
/// serves an address and lends it out under a reference count, and removes
/// handlers in two phases: decommissioning takes a handler out of the registry at
/// once; purging destroys it later on its reactor thread, once nobody holds it.
/// It is also the front end of the proxy map.
///
/// Lock order: m_mutex is taken before a handler's mutex is ever needed, but the
/// two are never nested; m_mutex may be held while a reactor's mutex and the
/// proxy map's lock are taken. No dispatch handler, send, disconnect() or handler
/// destructor runs under m_mutex.
class HandlerMap {
public:
  /// Registers a listener under its address; COMM_ALREADY_CONNECTED when taken.
  int insert_handler(IOHandlerAccept* handler);
  /// Registers a connection under its peer's address, optionally checking it out.
  /// When the address is taken: with replace_stale (an accepted connection, whose
  /// four-tuple cannot be live twice) an accepted handler there is decommissioned
  /// and the new one takes its place; otherwise (or when the handler there is a
  /// connection this process opened) COMM_ALREADY_CONNECTED and nothing changes.
  int insert_handler(IOHandlerData* handler, bool checkout = false, bool replace_stale = false);
  int insert_handler(IOHandlerDatagram* handler);
  int insert_handler(IOHandlerRaw* handler);

  int checkout_handler(const CommAddress& addr, IOHandlerData** handler);
  int checkout_handler(const CommAddress& addr, IOHandlerAccept** handler);
  int checkout_handler(const CommAddress& addr, IOHandlerDatagram** handler);
  int checkout_handler(const CommAddress& addr, IOHandlerRaw** handler);

  void decrement_reference_count(IOHandler* handler);
  int contains_data_handler(const CommAddress& addr);
  int set_alias(const InetAddr& addr, const InetAddr& alias);
  int translate_address(const CommAddress& addr, InetAddr* inet_addr);
  bool translate_proxy_address(const CommAddress& proxy_addr, InetAddr* addr);

  int remove_handler(IOHandler* handler);
  int remove_handler_unlocked(IOHandler* handler);
  void decomission_handler(IOHandler* handler);
  void decomission_handler_unlocked(IOHandler* handler);
  void decomission_all();

  /// Takes a handler that was never polled out of the registry: deleted at once
  /// when nobody holds it, else decommissioned and left to its reactor's purge.
  void remove_and_destroy(IOHandler* handler);

  bool destroy_ok(IOHandler* handler);
  void purge_handler(IOHandler* handler);
  void wait_for_empty();

  int add_proxy(const String& proxy, const String& hostname, const InetAddr& addr);
  int remove_proxy(const String& proxy);
  void update_proxy_map(const char* message, size_t len);
  int propagate_proxy_map(IOHandlerData* handler);
  int propagate_proxy_map(ProxyMapT& mappings);
  void get_proxy_map(ProxyMapT& out);
  bool wait_for_proxy_map(Timer& timer);

private:
  using DataMap = std::unordered_map<InetAddr, IOHandlerData*, SockAddrHash, SockAddrEqual>;

  void collect_proxy_targets(ProxyMapT& mappings,
                             std::vector<std::pair<IOHandlerData*, String>>& targets);
  void apply_proxy_names(std::vector<std::pair<IOHandlerData*, String>>& targets);
  void decomission_mapped_unlocked(ProxyMapT& invalidated, bool deleted_only);
  /// Marks a handler taken out of the maps decommissioned; its reactor removes it once
  /// nobody holds it.
  void retire_unlocked(IOHandler* handler);

  /// Taken shared to look handlers up and lend them out, alone for every change.
  std::shared_mutex m_mutex;
  std::condition_variable_any m_cond;
  std::condition_variable_any m_cond_proxy;
  std::unordered_map<InetAddr, IOHandlerAccept*, SockAddrHash, SockAddrEqual> m_accept_handler_map;
  DataMap m_data_handler_map;
  std::unordered_map<InetAddr, IOHandlerDatagram*, SockAddrHash, SockAddrEqual>
      m_datagram_handler_map;
  std::unordered_map<InetAddr, IOHandlerRaw*, SockAddrHash, SockAddrEqual> m_raw_handler_map;
  std::set<IOHandler*> m_decomissioned_handlers;
  ProxyMap m_proxy_map;
  bool m_proxies_loaded{false};
};

using HandlerMapPtr = std::shared_ptr<HandlerMap>;

} // namespace Cindral
