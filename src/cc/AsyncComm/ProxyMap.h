#pragma once

#include "AsyncComm/CommBuf.h"
#include "Common/InetAddr.h"
#include "Common/SockAddrMap.h"
#include "Common/String.h"

#include <mutex>
#include <unordered_map>

namespace Cindral {

/// Where a proxy name currently points.
class ProxyAddressInfo {
public:
  ProxyAddressInfo() = default;
  ProxyAddressInfo(const String& host, const InetAddr& a) : hostname(host), addr(a) {}

  String hostname;
  InetAddr addr;
};

/// Proxy name to hostname and address; also carries the changes the operations report.
typedef std::unordered_map<String, ProxyAddressInfo> ProxyMapT;

/// The process's table of proxy names. Every operation holds the map's own mutex, a leaf lock;
/// the handler map calls them with its mutex held and acts on the reported changes.
class ProxyMap {
public:
  /// The proxy master's change of one name.
  void update_mapping(const String& proxy, const String& hostname, const InetAddr& addr,
                      ProxyMapT& invalidated_map, ProxyMapT& new_map);

  /// The proxy master's deletion of one name.
  void remove_mapping(const String& proxy, ProxyMapT& invalidated_map);

  bool get_mapping(const String& proxy, String& hostname, InetAddr& addr);

  /// The proxy name of an address, or the empty string.
  String get_proxy(InetAddr& addr);

  /// One "(proxy,hostname,a.b.c.d:port)," group per mapping.
  String to_str();

  /// The whole map as one update message (reference count 0; the caller wraps it).
  CommBuf* create_update_message();

  /// Applies a received update message: lines of "proxy TAB hostname TAB a.b.c.d:port".
  /// Hostname "--DELETED--" deletes the name. Only numeric addresses are accepted: another text
  /// throws BAD_DOMAIN_NAME, the lines before it staying applied. Lines of fewer than three fields
  /// are skipped with a warning.
  void update_mappings(String& message, ProxyMapT& invalidated_map, ProxyMapT& new_map);

  static constexpr const char* DELETED_HOSTNAME = "--DELETED--";

private:
  void invalidate_old_mapping(const String& proxy, const InetAddr& addr,
                              ProxyMapT& invalidated_map);
  void invalidate(const String& proxy, ProxyMapT& invalidated_map);
  void set_mapping(const String& proxy, const String& hostname, const InetAddr& addr,
                   ProxyMapT& invalidated_map, ProxyMapT& new_map);

  std::mutex m_mutex;
  ProxyMapT m_forward_map;
  std::unordered_map<InetAddr, String, SockAddrHash, SockAddrEqual> m_reverse_map;
};

} // namespace Cindral
