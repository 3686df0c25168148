/*
 * Keeps pending requests as nodes that sit both in a map by id, for matching responses, and in a
 * linked list for expiry, newest at the head and oldest at the tail. Unlinking takes a node out of
 * both, and the caller then deletes it. Purging only clears a node's handler; removal or expiry
 * later discards the node without reporting it.
 */
#include "AsyncComm/RequestCache.h"

#include "Common/Exception.h"

namespace Cindral {

RequestCache::~RequestCache() {
  while (m_head) {
    CacheNode* node = m_head;
    m_head = node->next;
    delete node;
  }
}

void RequestCache::insert(uint32_t id, IOHandler* handler, DispatchHandler* dh,
                          boost::xtime& expire) {
  auto iter = m_id_map.find(id);
  CINDRAL_EXPECT(iter == m_id_map.end());
  CacheNode* node = new CacheNode;
  node->expire = expire;
  node->id = id;
  node->handler = handler;
  node->dh = dh;
  if (m_head == nullptr) {
    m_head = m_tail = node;
  } else {
    node->next = m_head;
    m_head->prev = node;
    m_head = node;
  }
  m_id_map[id] = node;
}

void RequestCache::unlink(CacheNode* node) {
  if (node->prev)
    node->prev->next = node->next;
  else
    m_head = node->next;
  if (node->next)
    node->next->prev = node->prev;
  else
    m_tail = node->prev;
  m_id_map.erase(node->id);
}

bool RequestCache::remove(uint32_t id, IOHandler* handler, DispatchHandler*& dh) {
  auto iter = m_id_map.find(id);
  if (iter == m_id_map.end())
    return false;
  CacheNode* node = iter->second;
  // A purged node passes this check through its null handler, so the call below frees it and
  // returns false.
  if (node->handler != nullptr && node->handler != handler)
    return false;
  return remove(id, dh);
}

bool RequestCache::remove(uint32_t id, DispatchHandler*& dh) {
  auto iter = m_id_map.find(id);
  if (iter == m_id_map.end())
    return false;
  CacheNode* node = iter->second;
  unlink(node);
  bool pending = node->handler != nullptr;
  if (pending)
    dh = node->dh;
  delete node;
  return pending;
}

bool RequestCache::get_next_timeout(boost::xtime& now, IOHandler*& handler, DispatchHandler*& dh,
                                    boost::xtime* next_timeout) {
  // Purged nodes are discarded on the way to a live one. Each call hands out a single expired
  // request, so the caller repeats it until it returns false; next_timeout is written only then.
  while (m_tail) {
    CacheNode* node = m_tail;
    if (node->expire.sec > now.sec ||
        (node->expire.sec == now.sec && node->expire.nsec > now.nsec)) {
      *next_timeout = node->expire;
      return false;
    }
    unlink(node);
    if (node->handler == nullptr) {
      delete node;
      continue;
    }
    handler = node->handler;
    dh = node->dh;
    delete node;
    return true;
  }
  next_timeout->sec = 0;
  next_timeout->nsec = 0;
  return false;
}

void RequestCache::purge_requests(IOHandler* handler, std::vector<DispatchHandler*>& purged) {
  for (CacheNode* node = m_head; node; node = node->next) {
    if (node->handler == handler) {
      // The id stays in the map, so inserting it again before this node is removed or expires
      // aborts.
      node->handler = nullptr;
      purged.push_back(node->dh);
    }
  }
}

} // namespace Cindral
