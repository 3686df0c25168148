#pragma once

#include "FsBroker/Lib/OpenFileData.h"

#include "Common/AdaptiveMutex.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include <netinet/in.h>

namespace Cindral::FsBroker::Lib {

/// Maps the file descriptors handed to clients onto their open-file records.
///
/// The map holds one reference to each record and every look-up hands out a reference of its
/// own. A record whose last reference is the map's is destroyed, and its file closed, while the
/// map's lock is held.
class OpenFileMap {
public:
  /// Stores `data` under `fd`, replacing (and releasing) an existing entry.
  void insert(int fd, OpenFileDataPtr& data);

  /// Looks `fd` up whatever connection opened it. When absent, `out` is left as it was.
  bool get(int fd, OpenFileDataPtr& out);

  /// Looks `fd` up on behalf of the client at `owner`. A descriptor opened by another
  /// connection is answered exactly as one that is not open: false, and `out` left as it was.
  bool get(int fd, const sockaddr_in& owner, OpenFileDataPtr& out);

  /// Erases `fd` when present.
  void remove(int fd);

  /// Erases `fd` when it is open and belongs to the client at `owner`; returns whether it did.
  bool remove(int fd, const sockaddr_in& owner);

  /// Erases every entry opened by the client at `addr`, logging each descriptor it drops.
  void remove_all(const sockaddr_in& addr);

  /// Erases every entry.
  void remove_all();

  /// Whether the client at `owner` may open one more file: it holds fewer than `per_owner`, and
  /// all clients together fewer than `total`. (Opens under way meanwhile are not counted yet.)
  bool may_open(const sockaddr_in& owner, size_t per_owner, size_t total);

  /// True when `a` and `b` name the same peer: same family, port and IPv4 address.
  static bool same_peer(const sockaddr_in& a, const sockaddr_in& b);

private:
  static uint64_t owner_key(const sockaddr_in& addr) {
    return (uint64_t)addr.sin_family << 48 | (uint64_t)addr.sin_port << 32 | addr.sin_addr.s_addr;
  }
  using Map = std::unordered_map<int, OpenFileDataPtr>;
  /// Erases one entry, and its place in its owner's count.
  Map::iterator erase(Map::iterator it);

  AdaptiveMutex m_mutex;
  Map m_file_map;
  /// The files each client holds open.
  std::unordered_map<uint64_t, size_t> m_owner_files;
};

} // namespace Cindral::FsBroker::Lib
