#include "FsBroker/Lib/OpenFileMap.h"

#include "Common/Logger.h"

namespace Cindral::FsBroker::Lib {

bool OpenFileMap::same_peer(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
         a.sin_addr.s_addr == b.sin_addr.s_addr;
}

void OpenFileMap::insert(int fd, OpenFileDataPtr& data) {
  std::lock_guard<AdaptiveMutex> lock(m_mutex);
  m_file_map[fd] = data;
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
  m_file_map.erase(fd);
}

bool OpenFileMap::remove(int fd, const sockaddr_in& owner) {
  std::lock_guard<AdaptiveMutex> lock(m_mutex);
  auto it = m_file_map.find(fd);
  if (it == m_file_map.end() || !same_peer(it->second->addr, owner))
    return false;
  m_file_map.erase(it);
  return true;
}

void OpenFileMap::remove_all(const sockaddr_in& addr) {
  std::lock_guard<AdaptiveMutex> lock(m_mutex);
  for (auto it = m_file_map.begin(); it != m_file_map.end();) {
    if (same_peer(it->second->addr, addr)) {
      CINDRAL_INFOF("Removing handle %d from open file map because of lost owning client "
                    "connection",
                    it->first);
      it = m_file_map.erase(it);
    } else
      ++it;
  }
}

void OpenFileMap::remove_all() {
  std::lock_guard<AdaptiveMutex> lock(m_mutex);
  m_file_map.clear();
}

} // namespace Cindral::FsBroker::Lib
