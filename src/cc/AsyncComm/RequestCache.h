#pragma once

#include <boost/thread/xtime.hpp>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Cindral {

class DispatchHandler;
class IOHandler;

/// The requests of one reactor that still await a response, in insertion order.
///
/// Not locked: every operation runs under the owning reactor's mutex. Only the oldest pending
/// request is tested for expiry.
class RequestCache {
public:
  /// A pending request: `prev` is the next newer node, `next` the next older one.
  class CacheNode {
  public:
    CacheNode* prev = nullptr;
    CacheNode* next = nullptr;
    boost::xtime expire;
    uint32_t id = 0;
    IOHandler* handler = nullptr; ///< null once the request has been purged
    DispatchHandler* dh = nullptr;
  };

  RequestCache() = default;
  ~RequestCache();

  RequestCache(const RequestCache&) = delete;
  RequestCache& operator=(const RequestCache&) = delete;

  /// Adds a pending request; a duplicate id is a programming fault (abort).
  void insert(uint32_t id, IOHandler* handler, DispatchHandler* dh, boost::xtime& expire);

  /// Takes out the pending request `id` that went out on `handler` and gives its dispatch handler.
  /// A response arriving on another connection matches nothing and leaves the request pending; a
  /// purged request (its handler already told) is dropped and never handed out.
  bool remove(uint32_t id, IOHandler* handler, DispatchHandler*& dh);

  /// As above, without the connection check.
  bool remove(uint32_t id, DispatchHandler*& dh);

  /// Gives the next expired request (true), or false with `next_timeout` set to the oldest
  /// request's expiry (zero when nothing is pending). An expiry equal to `now` has expired.
  bool get_next_timeout(boost::xtime& now, IOHandler*& handler, DispatchHandler*& dh,
                        boost::xtime* next_timeout);

  /// Marks every pending request of `handler` purged and appends their dispatch handlers to
  /// `purged`, newest first. The caller delivers the error events once the reactor's mutex has
  /// been released. Purged requests stay until they expire silently or their id is removed.
  void purge_requests(IOHandler* handler, std::vector<DispatchHandler*>& purged);

  bool empty() const { return m_id_map.empty(); }
  size_t size() const { return m_id_map.size(); }

private:
  void unlink(CacheNode* node);

  std::unordered_map<uint32_t, CacheNode*> m_id_map;
  CacheNode* m_head = nullptr;
  CacheNode* m_tail = nullptr;
};

} // namespace Cindral
