/*
 * Keeps the descriptor table and a count of places per client in step under one mutex. An open
 * first takes a place with `reserve`, then trades it for a table entry through `insert`, or gives
 * it back through the slot. Entries come and go through `insert_locked` and `erase`, which adjust
 * the owner's count; these helpers and `uncount` expect the lock to be held by their caller.
 */
#include "FsBroker/Lib/OpenFileMap.h"

#include "Common/Logger.h"

namespace Cindral::FsBroker::Lib {

bool OpenFileMap::same_peer(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
         a.sin_addr.s_addr == b.sin_addr.s_addr;
}

void OpenFileMap::insert(int fd, OpenFileDataPtr& data) {
  std::lock_guard<AdaptiveMutex> lock(m_mutex);
  insert_locked(fd, data);
}

void OpenFileMap::insert(int fd, OpenFileDataPtr& data, Slot& slot) {
  std::lock_guard<AdaptiveMutex> lock(m_mutex);
  // Emptying the slot here keeps its destructor from giving the place back a second time. A slot
  // that holds no place in this map is left alone, and the file is stored as by the plain insert.
  if (slot.m_map == this) {
    slot.m_map = nullptr;
    --m_reserved;
    uncount(owner_key(slot.m_owner));
  }
  insert_locked(fd, data);
}

void OpenFileMap::insert_locked(int fd, OpenFileDataPtr& data) {
  auto it = m_file_map.find(fd);
  // `emplace` would keep an existing entry, and the old record may count for another client, so it
  // is erased first.
  if (it != m_file_map.end())
    erase(it);
  m_file_map.emplace(fd, data);
  ++m_owner_files[owner_key(data->addr)];
}

// A count that reaches zero is dropped, so that clients long gone leave nothing behind.
void OpenFileMap::uncount(uint64_t key) {
  auto owner = m_owner_files.find(key);
  if (owner != m_owner_files.end() && --owner->second == 0)
    m_owner_files.erase(owner);
}

OpenFileMap::Map::iterator OpenFileMap::erase(Map::iterator it) {
  // The key is read before the erase, which may destroy the record. A record's `addr` must not
  // change while it is in the map, or the wrong client's count would drop.
  uncount(owner_key(it->second->addr));
  return m_file_map.erase(it);
}

OpenFileMap::Slot OpenFileMap::reserve(const sockaddr_in& owner, size_t per_owner, size_t total) {
  std::lock_guard<AdaptiveMutex> lock(m_mutex);
  uint64_t key = owner_key(owner);
  auto it = m_owner_files.find(key);
  // Looked up without inserting, so a refused client gains no entry. With `per_owner` 2, one open
  // file and one open under way make `held` 2, and a third is refused.
  size_t held = it == m_owner_files.end() ? 0 : it->second;
  if (m_file_map.size() + m_reserved >= total || held >= per_owner)
    return Slot();
  ++m_owner_files[key];
  ++m_reserved;
  return Slot(this, owner);
}

// Does nothing on an empty slot, so calling it again is harmless. The map must outlive any slot
// that holds a place in it.
void OpenFileMap::Slot::release() {
  if (m_map == nullptr)
    return;
  std::lock_guard<AdaptiveMutex> lock(m_map->m_mutex);
  --m_map->m_reserved;
  m_map->uncount(owner_key(m_owner));
  m_map = nullptr;
}

bool OpenFileMap::get(int fd, OpenFileDataPtr& out) {
  std::lock_guard<AdaptiveMutex> lock(m_mutex);
  auto it = m_file_map.find(fd);
  if (it == m_file_map.end())
    return false;
  // The reference is taken under the lock, so a removal right afterwards cannot close the file
  // while the caller holds it.
  out = it->second;
  return true;
}

bool OpenFileMap::get(int fd, const sockaddr_in& owner, OpenFileDataPtr& out) {
  std::lock_guard<AdaptiveMutex> lock(m_mutex);
  auto it = m_file_map.find(fd);
  if (it == m_file_map.end() || !same_peer(it->second->addr, owner))
    return false;
  out = it->second;
  return true;
}

void OpenFileMap::remove(int fd) {
  std::lock_guard<AdaptiveMutex> lock(m_mutex);
  auto it = m_file_map.find(fd);
  if (it != m_file_map.end())
    erase(it);
}

bool OpenFileMap::remove(int fd, const sockaddr_in& owner) {
  std::lock_guard<AdaptiveMutex> lock(m_mutex);
  auto it = m_file_map.find(fd);
  if (it == m_file_map.end() || !same_peer(it->second->addr, owner))
    return false;
  erase(it);
  return true;
}

void OpenFileMap::remove_all(const sockaddr_in& addr) {
  std::lock_guard<AdaptiveMutex> lock(m_mutex);
  for (auto it = m_file_map.begin(); it != m_file_map.end();) {
    if (same_peer(it->second->addr, addr)) {
      CINDRAL_INFOF("Removing handle %d from open file map because of lost owning client "
                    "connection",
                    it->first);
      // Erasing invalidates the iterator, so the loop goes on from the one returned, and the
      // descriptor is logged beforehand.
      it = erase(it);
    } else
      ++it;
  }
}

void OpenFileMap::remove_all() {
  std::lock_guard<AdaptiveMutex> lock(m_mutex);
  // The places taken for opens under way stay counted.
  for (auto it = m_file_map.begin(); it != m_file_map.end();)
    it = erase(it);
}

} // namespace Cindral::FsBroker::Lib
