/*
 * Registers connection handlers by address, lends them out by reference count and sees them
 * through to deletion. A decommissioned handler leaves the address maps and waits in
 * m_decomissioned_handlers; when no reference is left, its reactor is asked to remove it, and
 * purge_handler deletes it. Proxy map changes name or retire connections, and the proxy master
 * passes them on to its peers. m_mutex guards the address maps, the retired set and the loaded
 * flag; methods ending in _unlocked expect the caller to hold it exclusively.
 */
#include "AsyncComm/HandlerMap.h"

#include "AsyncComm/CommBuf.h"
#include "AsyncComm/CommHeader.h"
#include "AsyncComm/IOHandlerAccept.h"
#include "AsyncComm/IOHandlerData.h"
#include "AsyncComm/IOHandlerDatagram.h"
#include "AsyncComm/IOHandlerRaw.h"
#include "AsyncComm/ReactorFactory.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Logger.h"

#include <boost/shared_array.hpp>

#include <chrono>
#include <cstring>
#include <vector>

namespace Cindral {

namespace {

/// Lookup in one of the address maps; null when absent.
template <typename Map>
typename Map::mapped_type find_in(Map& map, const InetAddr& addr) {
  auto iter = map.find(addr);
  return iter == map.end() ? nullptr : iter->second;
}

/// Lookup by a communication address; null for a proxy name or when absent.
template <typename Map>
typename Map::mapped_type find_in(Map& map, const CommAddress& addr) {
  return addr.is_inet() ? find_in(map, addr.inet) : nullptr;
}

/// Registers @p handler under @p addr unless another handler holds the address.
template <typename Map>
int insert_in(Map& map, const InetAddr& addr, typename Map::mapped_type handler) {
  // emplace leaves an existing entry as it is, so a failed insert changes nothing.
  if (!map.emplace(addr, handler).second)
    return Error::COMM_ALREADY_CONNECTED;
  return Error::OK;
}

/// Removes the entry for @p addr when it is @p handler's.
template <typename Map>
bool erase_from(Map& map, const InetAddr& addr, IOHandler* handler) {
  auto iter = map.find(addr);
  // The pointer test protects a different handler that is registered under the same address.
  if (iter == map.end() || iter->second != handler)
    return false;
  map.erase(iter);
  return true;
}

/// Takes a reference on a handler found for a caller.
template <typename Handler>
int check_out(Handler*& handler) {
  // A handler is lent out only once its reactor polls it.
  if (handler == nullptr || !handler->is_polling()) {
    // Cleared so that the caller is not left with a handler on which it holds no reference.
    handler = nullptr;
    return Error::COMM_NOT_CONNECTED;
  }
  // Decommissioning takes a handler out of its map under the exclusive lock, so one found in a map
  // cannot be retired yet.
  CINDRAL_EXPECT(!handler->is_decomissioned());
  handler->increment_reference_count();
  return Error::OK;
}

} // namespace

int HandlerMap::insert_handler(IOHandlerAccept* handler) {
  std::lock_guard<std::shared_mutex> lock(m_mutex);
  return insert_in(m_accept_handler_map, handler->get_address(), handler);
}

// Registers a connection under its peer address. With replace_stale, an accepted connection
// already there is retired and gives way; an outgoing one stays and the insert fails.
int HandlerMap::insert_handler(IOHandlerData* handler, bool checkout, bool replace_stale) {
  std::lock_guard<std::shared_mutex> lock(m_mutex);
  auto iter = m_data_handler_map.find(handler->get_address());
  if (iter != m_data_handler_map.end()) {
    // A connection this process opened is never displaced by a peer.
    if (!replace_stale || iter->second->is_outgoing())
      return Error::COMM_ALREADY_CONNECTED;
    // The old connection from this address and port is gone although its
    // handler has not noticed yet: retire it.
    decomission_handler_unlocked(iter->second);
  }
  // The retired entry has been erased by now, which lets this emplace succeed; iter is no longer
  // valid.
  m_data_handler_map.emplace(handler->get_address(), handler);
  // Taken under the same lock as the insert, so the handler cannot be retired and purged before
  // the caller has its reference. Unlike check_out, this does not ask whether the handler is
  // polling yet.
  if (checkout)
    handler->increment_reference_count();
  return Error::OK;
}

int HandlerMap::insert_handler(IOHandlerDatagram* handler) {
  std::lock_guard<std::shared_mutex> lock(m_mutex);
  return insert_in(m_datagram_handler_map, handler->get_local_address(), handler);
}

int HandlerMap::insert_handler(IOHandlerRaw* handler) {
  std::lock_guard<std::shared_mutex> lock(m_mutex);
  return insert_in(m_raw_handler_map, handler->get_address(), handler);
}

int HandlerMap::checkout_handler(const CommAddress& addr, IOHandlerData** handler) {
  InetAddr inet_addr;
  int error = translate_address(addr, &inet_addr);
  *handler = nullptr;
  // A proxy name without a mapping ends here, with the caller's handler already null.
  if (error != Error::OK)
    return error;
  std::shared_lock<std::shared_mutex> lock(m_mutex);
  *handler = find_in(m_data_handler_map, inet_addr);
  return check_out(*handler);
}

// Looks the address up as given: a proxy name is not translated here, as it is for data handlers,
// and ends in COMM_NOT_CONNECTED.
int HandlerMap::checkout_handler(const CommAddress& addr, IOHandlerAccept** handler) {
  std::shared_lock<std::shared_mutex> lock(m_mutex);
  *handler = find_in(m_accept_handler_map, addr);
  return check_out(*handler);
}

int HandlerMap::checkout_handler(const CommAddress& addr, IOHandlerDatagram** handler) {
  std::shared_lock<std::shared_mutex> lock(m_mutex);
  *handler = find_in(m_datagram_handler_map, addr);
  return check_out(*handler);
}

int HandlerMap::checkout_handler(const CommAddress& addr, IOHandlerRaw** handler) {
  std::shared_lock<std::shared_mutex> lock(m_mutex);
  *handler = find_in(m_raw_handler_map, addr);
  return check_out(*handler);
}

void HandlerMap::decrement_reference_count(IOHandler* handler) {
  // Check-outs and check-ins share the mutex; decommissioning takes it alone, so the last check-in
  // of a decommissioned handler is seen exactly once.
  std::shared_lock<std::shared_mutex> lock(m_mutex);
  // With two references out at decommissioning, the first check-in leaves 1 and does nothing, and
  // the second reaches 0 and schedules the removal. That call runs with m_mutex held, so it must
  // not come back into this class on the same thread.
  if (handler->decrement_reference_count() == 0 && handler->is_decomissioned())
    handler->get_reactor()->schedule_removal(handler);
}

// Tells whether an entry exists, without taking a reference or asking whether it is polling. A
// later checkout can therefore still fail after an OK.
int HandlerMap::contains_data_handler(const CommAddress& addr) {
  InetAddr inet_addr;
  int error = translate_address(addr, &inet_addr);
  if (error != Error::OK)
    return error;
  std::shared_lock<std::shared_mutex> lock(m_mutex);
  return m_data_handler_map.count(inet_addr) ? Error::OK : Error::COMM_NOT_CONNECTED;
}

int HandlerMap::set_alias(const InetAddr& addr, const InetAddr& alias) {
  std::lock_guard<std::shared_mutex> lock(m_mutex);
  // An address already in use, as a main key or as an alias, is refused before anything changes,
  // so the emplace below cannot collide.
  if (m_data_handler_map.count(alias))
    return Error::COMM_CONFLICTING_ADDRESS;
  IOHandlerData* handler = find_in(m_data_handler_map, addr);
  if (handler == nullptr)
    return Error::COMM_NOT_CONNECTED;
  // The handler remembers its alias so that remove_handler_unlocked can find the second map entry.
  handler->set_alias(alias);
  m_data_handler_map.emplace(alias, handler);
  return Error::OK;
}

int HandlerMap::translate_address(const CommAddress& addr, InetAddr* inet_addr) {
  CINDRAL_EXPECT(addr.is_set());
  if (addr.is_inet()) {
    *inet_addr = addr.inet;
    return Error::OK;
  }
  String hostname;
  if (!m_proxy_map.get_mapping(addr.proxy, hostname, *inet_addr))
    return Error::COMM_INVALID_PROXY;
  return Error::OK;
}

bool HandlerMap::translate_proxy_address(const CommAddress& proxy_addr, InetAddr* addr) {
  CINDRAL_EXPECT(proxy_addr.is_proxy());
  String hostname;
  InetAddr inet_addr;
  if (!m_proxy_map.get_mapping(proxy_addr.proxy, hostname, inet_addr))
    return false;
  // A null addr turns the call into a plain test for a mapping.
  if (addr)
    *addr = inet_addr;
  return true;
}

int HandlerMap::remove_handler(IOHandler* handler) {
  std::lock_guard<std::shared_mutex> lock(m_mutex);
  return remove_handler_unlocked(handler);
}

// Takes a handler out of whichever map holds it, without retiring it. The data map is tried first,
// and there a second entry under the alias has to go too, or it would outlive the handler.
int HandlerMap::remove_handler_unlocked(IOHandler* handler) {
  auto diter = m_data_handler_map.find(handler->get_address());
  if (diter != m_data_handler_map.end() && diter->second == handler) {
    m_data_handler_map.erase(diter);
    InetAddr alias = handler->get_alias();
    InetAddr none;
    // A default address stands for no alias.
    if (!SockAddrEqual()(alias, none)) {
      auto aiter = m_data_handler_map.find(alias);
      if (aiter != m_data_handler_map.end()) {
        CINDRAL_EXPECT(handler == aiter->second);
        m_data_handler_map.erase(aiter);
      }
    }
    return Error::OK;
  }
  // The maps are tried in turn until one gives up the handler. Two kinds of handler may share an
  // address, and the pointer test in erase_from keeps the wrong one from being removed.
  if (erase_from(m_datagram_handler_map, handler->get_local_address(), handler) ||
      erase_from(m_accept_handler_map, handler->get_local_address(), handler) ||
      erase_from(m_raw_handler_map, handler->get_address(), handler))
    return Error::OK;
  return Error::COMM_NOT_CONNECTED;
}

void HandlerMap::decomission_handler(IOHandler* handler) {
  std::lock_guard<std::shared_mutex> lock(m_mutex);
  decomission_handler_unlocked(handler);
}

void HandlerMap::decomission_handler_unlocked(IOHandler* handler) {
  if (remove_handler_unlocked(handler) != Error::OK) {
    // Decommissioning twice is allowed: the second call finds no map entry but does find the
    // handler in the retired set. A handler that is in neither place fails this check.
    CINDRAL_EXPECT(m_decomissioned_handlers.count(handler) > 0);
    return;
  }
  retire_unlocked(handler);
}

void HandlerMap::retire_unlocked(IOHandler* handler) {
  m_decomissioned_handlers.insert(handler);
  // The flag keeps the removal from being scheduled twice. If references are still out,
  // decrement_reference_count schedules it at the last check-in instead.
  if (!handler->is_decomissioned()) {
    handler->set_decomissioned();
    if (handler->reference_count() == 0)
      handler->get_reactor()->schedule_removal(handler);
  }
}

void HandlerMap::decomission_all() {
  std::lock_guard<std::shared_mutex> lock(m_mutex);
  // Retires entries without erasing them one by one, since decomission_handler_unlocked would
  // invalidate the iterator of this loop. A data handler with an alias comes up twice; the set and
  // the flag make the second pass harmless.
  auto retire_all = [this](auto& map) {
    for (auto& entry : map)
      retire_unlocked(entry.second);
    map.clear();
  };
  retire_all(m_data_handler_map);
  retire_all(m_datagram_handler_map);
  retire_all(m_accept_handler_map);
  retire_all(m_raw_handler_map);
}

// Deletes a handler at once when no one else holds it and it is not retired. Otherwise the
// deletion is left to the normal removal path, and the handler may still be in use when this
// returns.
void HandlerMap::remove_and_destroy(IOHandler* handler) {
  {
    std::lock_guard<std::shared_mutex> lock(m_mutex);
    if (handler->reference_count() != 0 || handler->is_decomissioned()) {
      // Someone found it meanwhile: its reactor purges it after the last check-in.
      if (!handler->is_decomissioned())
        decomission_handler_unlocked(handler);
      return;
    }
    remove_handler_unlocked(handler);
  }
  // Needs no lock: the handler is out of the maps and had no references, so no lookup can reach
  // it.
  delete handler;
}

// Tells whether purge_handler may be called. The pointer is followed only when it is in the
// retired set, so asking about a handler already purged gives false without touching its memory.
bool HandlerMap::destroy_ok(IOHandler* handler) {
  std::lock_guard<std::shared_mutex> lock(m_mutex);
  bool is_decomissioned = m_decomissioned_handlers.count(handler) > 0;
  CINDRAL_EXPECT(!is_decomissioned || handler->is_decomissioned());
  return is_decomissioned && handler->reference_count() == 0;
}

void HandlerMap::purge_handler(IOHandler* handler) {
  {
    std::lock_guard<std::shared_mutex> lock(m_mutex);
    CINDRAL_EXPECT(m_decomissioned_handlers.count(handler) > 0);
    CINDRAL_EXPECT(handler->reference_count() == 0);
    m_decomissioned_handlers.erase(handler);
    // Waiters are told before the disconnect and delete below, so wait_for_empty can return while
    // the last handler is still being torn down.
    if (m_decomissioned_handlers.empty())
      m_cond.notify_all();
  }
  try {
    // Runs without m_mutex, so disconnect may call back into this class. Its exceptions are logged
    // and the handler is still deleted.
    handler->disconnect();
  } catch (Exception& e) {
    CINDRAL_ERROR_OUT << e << CINDRAL_END;
  } catch (std::exception& e) {
    CINDRAL_ERRORF("disconnect: %s", e.what());
  }
  delete handler;
}

void HandlerMap::wait_for_empty() {
  std::unique_lock<std::shared_mutex> lock(m_mutex);
  // Waiting gives up the mutex, which purge_handler needs to empty the set. Handlers still in the
  // address maps do not count.
  m_cond.wait(lock, [this] { return m_decomissioned_handlers.empty(); });
}

// Pairs each connected handler with the proxy name mapped to its address; the caller holds
// m_mutex. Each pair carries its own reference, which apply_proxy_names gives back.
void HandlerMap::collect_proxy_targets(ProxyMapT& mappings,
                                       std::vector<std::pair<IOHandlerData*, String>>& targets) {
  for (auto& entry : mappings) {
    IOHandlerData* handler = find_in(m_data_handler_map, entry.second.addr);
    if (handler) {
      handler->increment_reference_count();
      targets.emplace_back(handler, entry.first);
    }
  }
}

// Must be called without m_mutex, because decrement_reference_count locks it and the mutex is not
// recursive. The references keep the handlers alive even if they are retired in between.
void HandlerMap::apply_proxy_names(std::vector<std::pair<IOHandlerData*, String>>& targets) {
  for (auto& [handler, proxy] : targets) {
    handler->set_proxy(proxy);
    decrement_reference_count(handler);
  }
}

void HandlerMap::decomission_mapped_unlocked(ProxyMapT& invalidated, bool deleted_only) {
  for (auto& entry : invalidated) {
    // With deleted_only set, a connection whose mapping merely changed is kept.
    if (deleted_only && entry.second.hostname != "--DELETED--")
      continue;
    IOHandlerData* handler = find_in(m_data_handler_map, entry.second.addr);
    // If two names map to one address, the first retires the handler and the second finds nothing.
    if (handler)
      decomission_handler_unlocked(handler);
  }
}

int HandlerMap::add_proxy(const String& proxy, const String& hostname, const InetAddr& addr) {
  CINDRAL_EXPECT(ReactorFactory::proxy_master);
  ProxyMapT invalidated, new_map;
  std::vector<std::pair<IOHandlerData*, String>> targets;
  {
    std::lock_guard<std::shared_mutex> lock(m_mutex);
    m_proxy_map.update_mapping(proxy, hostname, addr, invalidated, new_map);
    collect_proxy_targets(new_map, targets);
  }
  // The lock is released by now, as apply_proxy_names requires.
  apply_proxy_names(targets);
  return propagate_proxy_map(new_map);
}

int HandlerMap::remove_proxy(const String& proxy) {
  CINDRAL_EXPECT(ReactorFactory::proxy_master);
  ProxyMapT removed;
  {
    std::lock_guard<std::shared_mutex> lock(m_mutex);
    m_proxy_map.remove_mapping(proxy, removed);
    if (removed.empty())
      return Error::OK;
    // Retired before the change is sent, so the removed proxy's own connection is no longer among
    // the receivers.
    decomission_mapped_unlocked(removed, false);
  }
  return propagate_proxy_map(removed);
}

void HandlerMap::update_proxy_map(const char* message, size_t len) {
  if (ReactorFactory::proxy_master) {
    CINDRAL_WARNF("Proxy map update dropped: this process is the proxy master");
    return;
  }
  ProxyMapT invalidated, new_map;
  std::vector<std::pair<IOHandlerData*, String>> targets;
  {
    std::lock_guard<std::shared_mutex> lock(m_mutex);
    String text(message, len);
    m_proxy_map.update_mappings(text, invalidated, new_map);
    // Shares one locked section with the map update, so no checkout can slip in between the new
    // mappings and the retirement of deleted ones.
    decomission_mapped_unlocked(invalidated, true);
    collect_proxy_targets(new_map, targets);
  }
  apply_proxy_names(targets);
  std::lock_guard<std::shared_mutex> lock(m_mutex);
  // Set only after the names are applied, so a thread released from wait_for_proxy_map finds
  // existing connections already named. The lock is taken afresh because apply_proxy_names needs
  // it free.
  m_proxies_loaded = true;
  m_cond_proxy.notify_all();
}

int HandlerMap::propagate_proxy_map(IOHandlerData* handler) {
  CINDRAL_EXPECT(ReactorFactory::proxy_master);
  CommBufPtr cbuf(m_proxy_map.create_update_message());
  cbuf->write_header_and_reset();
  return handler->send_message(cbuf, 0, nullptr);
}

// Sends the given mappings to every data connection, one line per mapping with name, host and
// address separated by tabs. A failed send retires that connection but does not stop the rest; the
// last error is returned.
int HandlerMap::propagate_proxy_map(ProxyMapT& mappings) {
  if (mappings.empty())
    return Error::OK;

  String text;
  for (auto& entry : mappings)
    text += entry.first + "\t" + entry.second.hostname + "\t" +
            InetAddr::format(entry.second.addr, ':') + "\n";
  // One array serves all the messages, each holding a share of it. The extra byte is the
  // terminating zero, which is sent too.
  boost::shared_array<uint8_t> bytes(new uint8_t[text.size() + 1]);
  memcpy(bytes.get(), text.c_str(), text.size() + 1);

  std::vector<IOHandlerData*> handlers;
  {
    std::lock_guard<std::shared_mutex> lock(m_mutex);
    for (auto& entry : m_data_handler_map) {
      // Keeps the handler alive while messages go out without the lock. One reference is taken per
      // entry, so a handler listed again under its alias is still balanced by the loop below.
      entry.second->increment_reference_count();
      handlers.push_back(entry.second);
    }
  }

  int last_error = Error::OK;
  for (IOHandlerData* handler : handlers) {
    CommHeader header;
    header.flags = CommHeader::FLAG_PROXY_MAP_UPDATE;
    // Each connection needs a message of its own, because the send cursors live in it.
    CommBufPtr cbuf(new CommBuf(header, 0, bytes, static_cast<uint32_t>(text.size() + 1)));
    cbuf->write_header_and_reset();
    int error = handler->send_message(cbuf, 0, nullptr);
    if (error != Error::OK) {
      CINDRAL_ERRORF("Unable to propagate proxy mappings to %s - %s",
                     InetAddr::format(handler->get_address(), ':').c_str(), Error::get_text(error));
      // Our reference is still held, so the handler stays valid until the decrement below, which
      // schedules its removal if it was the last.
      decomission_handler(handler);
      last_error = error;
    }
    decrement_reference_count(handler);
  }
  return last_error;
}

void HandlerMap::get_proxy_map(ProxyMapT& out) {
  // The whole map's update message is its copy in wire form; applied to an
  // empty map it yields every mapping as new.
  CommBufPtr cbuf(m_proxy_map.create_update_message());
  // Skips the 38 header bytes: a buffer of 138 bytes yields 100 characters of text. This relies on
  // the text being in data and not in ext.
  String text(reinterpret_cast<const char*>(cbuf->data.base) + 38, cbuf->data.size - 38);
  ProxyMap copy;
  ProxyMapT invalidated;
  out.clear();
  copy.update_mappings(text, invalidated, out);
}

bool HandlerMap::wait_for_proxy_map(Timer& timer) {
  std::unique_lock<std::shared_mutex> lock(m_mutex);
  timer.start();
  // The flag is tested before the timer, so a map that is already loaded gives true even with no
  // time left. The wait releases m_mutex, which update_proxy_map needs to set the flag.
  while (!m_proxies_loaded) {
    uint32_t remaining = timer.remaining();
    if (remaining == 0)
      return false;
    if (!m_cond_proxy.wait_for(lock, std::chrono::milliseconds(remaining),
                               [this] { return m_proxies_loaded; }))
      return false;
  }
  return true;
}

} // namespace Cindral
