/*
 * Keeps proxy names and addresses in two tables that mirror each other, name to address and
 * address to name. Changes arrive one at a time or as a text message of many lines. Unless only
 * the hostname differs, both ways end in set_mapping or invalidate, which alter the two tables
 * together and record in the caller's maps what was dropped and what was added. The private
 * helpers take no lock and count on the public operation that calls them to hold the mutex.
 */
#include "AsyncComm/ProxyMap.h"

#include "Common/Exception.h"
#include "Common/Logger.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace Cindral {

namespace {

// Compares only family, port and IPv4 address, so a difference in the padding bytes of the
// structure does not count as a change of address.
bool same_address(const InetAddr& a, const InetAddr& b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
         a.sin_addr.s_addr == b.sin_addr.s_addr;
}

/// Splits at `sep`, skipping empty pieces.
std::vector<String> split(const String& text, char sep) {
  std::vector<String> pieces;
  size_t start = 0;
  // For "a\n" the first pass takes "a" and sets start to 2, the size; the second finds an empty
  // rest, adds nothing and moves start to 3, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(sep, start);
    if (end == String::npos)
      end = text.size();
    if (end > start)
      pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

/// Reads "a.b.c.d:port" without ever resolving a host name: update messages come from a peer and
/// are applied on a reactor thread under the handler map's lock.
bool parse_numeric_endpoint(const String& text, InetAddr& addr) {
  size_t colon = text.find(':');
  if (colon == String::npos || colon + 1 == text.size())
    return false;
  const char* port_text = text.c_str() + colon + 1;
  char* end = nullptr;
  unsigned long port = strtoul(port_text, &end, 10);
  // strtoul accepts a leading minus and wraps the value, so the sign is refused separately;
  // trailing text, as in "80x", leaves end short of the NUL.
  if (*end != 0 || *port_text == '-' || port > 65535)
    return false;
  String host = text.substr(0, colon);
  return InetAddr::parse_ipv4(host.c_str(), (uint16_t)port, addr, 0);
}

} // namespace

void ProxyMap::update_mapping(const String& proxy, const String& hostname, const InetAddr& addr,
                              ProxyMapT& invalidated_map, ProxyMapT& new_map) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto iter = m_forward_map.find(proxy);
  // With the address unchanged only the hostname is refreshed, and neither change map gets an
  // entry.
  if (iter != m_forward_map.end() && same_address(iter->second.addr, addr)) {
    iter->second.hostname = hostname;
    return;
  }
  set_mapping(proxy, hostname, addr, invalidated_map, new_map);
}

void ProxyMap::remove_mapping(const String& proxy, ProxyMapT& invalidated_map) {
  std::lock_guard<std::mutex> lock(m_mutex);
  invalidate(proxy, invalidated_map);
}

bool ProxyMap::get_mapping(const String& proxy, String& hostname, InetAddr& addr) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto iter = m_forward_map.find(proxy);
  if (iter == m_forward_map.end())
    return false;
  hostname = iter->second.hostname;
  addr = iter->second.addr;
  return true;
}

String ProxyMap::get_proxy(InetAddr& addr) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto iter = m_reverse_map.find(addr);
  return iter == m_reverse_map.end() ? String() : iter->second;
}

String ProxyMap::to_str() {
  std::lock_guard<std::mutex> lock(m_mutex);
  String str;
  for (const auto& [proxy, info] : m_forward_map)
    str += format("(%s,%s,%s),", proxy.c_str(), info.hostname.c_str(),
                  InetAddr::format(info.addr, ':').c_str());
  return str;
}

CommBuf* ProxyMap::create_update_message() {
  std::lock_guard<std::mutex> lock(m_mutex);
  String payload;
  for (const auto& [proxy, info] : m_forward_map)
    payload += proxy + "\t" + info.hostname + "\t" + InetAddr::format(info.addr, ':') + "\n";
  CommHeader header;
  header.flags = CommHeader::FLAG_PROXY_MAP_UPDATE;
  CommBuf* cbuf = new CommBuf(header, payload.size());
  memcpy(cbuf->data_ptr, payload.data(), payload.size());
  cbuf->data_ptr += payload.size();
  return cbuf;
}

void ProxyMap::update_mappings(String& message, ProxyMapT& invalidated_map, ProxyMapT& new_map) {
  // Held for the whole message, so no other caller sees the map while its lines are being applied.
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const String& line : split(message, '\n')) {
    std::vector<String> fields = split(line, '\t');
    if (fields.size() < 3) {
      CINDRAL_WARNF("Skipping proxy map line with fewer than three fields: '%s'", line.c_str());
      continue;
    }
    const String& proxy = fields[0];
    const String& hostname = fields[1];
    InetAddr addr;
    if (!parse_numeric_endpoint(fields[2], addr))
      CINDRAL_THROWF(Error::BAD_DOMAIN_NAME, "Bad address '%s' in proxy map update for %s",
                     fields[2].c_str(), proxy.c_str());

    auto iter = m_forward_map.find(proxy);
    if (hostname == DELETED_HOSTNAME) {
      if (iter == m_forward_map.end()) {
        CINDRAL_WARNF("Removal message received for %s, but not in map.", proxy.c_str());
        continue;
      }
      // A differing address only earns a warning: the name is deleted all the same, and the
      // address reported is the one from the map.
      if (!same_address(iter->second.addr, addr))
        CINDRAL_WARNF("Proxy map removal message for %s contains %s, but map contains %s",
                      proxy.c_str(), fields[2].c_str(),
                      InetAddr::format(iter->second.addr, ':').c_str());
      invalidate(proxy, invalidated_map);
    } else if (iter == m_forward_map.end() || !same_address(iter->second.addr, addr)) {
      set_mapping(proxy, hostname, addr, invalidated_map, new_map);
    } else {
      iter->second.hostname = hostname;
    }
  }
}

void ProxyMap::set_mapping(const String& proxy, const String& hostname, const InetAddr& addr,
                           ProxyMapT& invalidated_map, ProxyMapT& new_map) {
  // Must run before the new entries are written, because it finds the stale ones through the old
  // contents of both tables. If p1 moves from A to B while p2 holds B, then p1 at A and p2 at B
  // are reported as invalidated, and p1 at B as new.
  invalidate_old_mapping(proxy, addr, invalidated_map);
  ProxyAddressInfo info(hostname, addr);
  new_map[proxy] = info;
  m_forward_map[proxy] = info;
  m_reverse_map[addr] = proxy;
}

void ProxyMap::invalidate_old_mapping(const String& proxy, const InetAddr& addr,
                                      ProxyMapT& invalidated_map) {
  auto fwd = m_forward_map.find(proxy);
  if (fwd != m_forward_map.end() && !same_address(fwd->second.addr, addr)) {
    invalidated_map[proxy] = fwd->second;
    m_reverse_map.erase(fwd->second.addr);
    m_forward_map.erase(fwd);
  }
  auto rev = m_reverse_map.find(addr);
  // The address belonged to another name, which loses it, since an address maps back to one name
  // only. The forward entry goes first because its key is read from the reverse entry.
  if (rev != m_reverse_map.end() && rev->second != proxy) {
    invalidated_map[rev->second] = ProxyAddressInfo("unknown", addr);
    m_forward_map.erase(rev->second);
    m_reverse_map.erase(rev);
  }
}

void ProxyMap::invalidate(const String& proxy, ProxyMapT& invalidated_map) {
  auto fwd = m_forward_map.find(proxy);
  if (fwd == m_forward_map.end())
    return;
  invalidated_map[proxy] = ProxyAddressInfo(DELETED_HOSTNAME, fwd->second.addr);
  auto rev = m_reverse_map.find(fwd->second.addr);
  // The reverse entry is erased only if it names this proxy, so that an entry held by another name
  // stays.
  if (rev != m_reverse_map.end() && rev->second == proxy)
    m_reverse_map.erase(rev);
  m_forward_map.erase(fwd);
}

} // namespace Cindral
