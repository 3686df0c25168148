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
  /// A place for one more open file of a client, taken by reserve() for an open under way. It
  /// counts against the caps from then on, until insert() gives it to the opened file or it is
  /// given back: by release(), or when it goes (the open failed).
  class Slot {
  public:
    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }

    /// Whether a place was taken and is still held.
    explicit operator bool() const { return m_map != nullptr; }

    /// Gives the place back at once.
    void release();

  private:
    friend class OpenFileMap;
    Slot(OpenFileMap* map, const sockaddr_in& owner) : m_map(map), m_owner(owner) {}

    OpenFileMap* m_map = nullptr;
    sockaddr_in m_owner{};
  };

  /// Stores `data` under `fd`, replacing (and releasing) an existing entry.
  void insert(int fd, OpenFileDataPtr& data);

  /// Stores `data` under `fd` as insert() does, in the place `slot` took for it: the file counts
  /// instead of the place, with no moment in which neither does.
  void insert(int fd, OpenFileDataPtr& data, Slot& slot);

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

  /// Takes a place for one more file of the client at `owner` when it holds fewer than
  /// `per_owner`, and all clients together fewer than `total`, counting the places taken for
  /// opens under way with the open files; otherwise the slot answered holds none. The check and
  /// the taking are one step, so that opens under way at once never exceed either cap.
  Slot reserve(const sockaddr_in& owner, size_t per_owner, size_t total);

  /// True when `a` and `b` name the same peer: same family, port and IPv4 address.
  static bool same_peer(const sockaddr_in& a, const sockaddr_in& b);

private:
  static uint64_t owner_key(const sockaddr_in& addr) {
    return (uint64_t)addr.sin_family << 48 | (uint64_t)addr.sin_port << 32 | addr.sin_addr.s_addr;
  }
  using Map = std::unordered_map<int, OpenFileDataPtr>;
  /// Erases one entry, and its place in its owner's count.
  Map::iterator erase(Map::iterator it);

  /// Stores `data` under `fd`, counting it for its owner; the lock is held.
  void insert_locked(int fd, OpenFileDataPtr& data);

  /// Takes one off the count of `key`.
  void uncount(uint64_t key);

  AdaptiveMutex m_mutex;
  Map m_file_map;
  /// The files each client holds open, and the places taken for its opens under way.
  std::unordered_map<uint64_t, size_t> m_owner_files;
  /// The places taken for opens under way, of all clients.
  size_t m_reserved = 0;
};

} // namespace Cindral::FsBroker::Lib
