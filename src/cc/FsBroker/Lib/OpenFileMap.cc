#include "FsBroker/Lib/OpenFileMap.h"

#include "Common/Logger.h"

namespace Cindral::FsBroker::Lib {

bool OpenFileMap::same_peer(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
         a.sin_addr.s_addr == b.sin_addr.s_addr;
}

void OpenFileMap::insert(int fd, OpenFileDataPtr& data) {
  std::lock_guard<AdaptiveMutex> lock(m_mutex);
  auto it = m_file_map.find(fd);
  if (it != m_file_map.end())
    erase(it);
  m_file_map.emplace(fd, data);
  ++m_owner_files[owner_key(data->addr)];
}

OpenFileMap::Map::iterator OpenFileMap::erase(Map::iterator it) {
  auto owner = m_owner_files.find(owner_key(it->second->addr));
  if (owner != m_owner_files.end() && --owner->second == 0)
    m_owner_files.erase(owner);
  return m_file_map.erase(it);
}

bool OpenFileMap::may_open(const sockaddr_in& owner, size_t per_owner, size_t total) {
  std::lock_guard<AdaptiveMutex> lock(m_mutex);
  if (m_file_map.size() >= total)
    return false;
  auto it = m_owner_files.find(owner_key(owner));
  return it == m_owner_files.end() || it->second < per_owner;
}

bool OpenFileMap::get(int fd, OpenFileDataPtr& out) {
  std::lock_guard<AdaptiveMutex> lock(m_mutex);
  auto it = m_file_map.find(fd);
  if (it == m_file_map.end())
    return false;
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
      it = erase(it);
    } else
      ++it;
  }
}

void OpenFileMap::remove_all() {
  std::lock_guard<AdaptiveMutex> lock(m_mutex);
  m_file_map.clear();
  m_owner_files.clear();
}

} // namespace Cindral::FsBroker::Lib
