#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace Cindral {

/// A byte buffer that knows whether it owns its bytes and how to release
/// them: `delete[]` when `alignment` is 0, `free()` (for memory from
/// `posix_memalign`) otherwise.  Copying moves the ownership, so exactly one
/// buffer releases the bytes.
class StaticBuffer {
public:
  StaticBuffer() : base(nullptr), alignment(0), size(0), own(true) {}

  StaticBuffer(void* data, uint32_t len, bool take_ownership = true)
      : base(static_cast<uint8_t*>(data)), alignment(0), size(len), own(take_ownership) {}

  /// Takes the bytes of `other`; when `other` owned them, it is left not
  /// owning and with a null `base` (its `size` stays).
  StaticBuffer(StaticBuffer& other)
      : base(other.base), alignment(other.alignment), size(other.size), own(other.own) {
    if (other.own) {
      other.own = false;
      other.base = nullptr;
    }
  }

  /// Releases this buffer's bytes, then takes those of `other` as the
  /// ownership-moving copy constructor does.
  StaticBuffer& operator=(StaticBuffer& other) {
    if (this != &other) {
      free();
      base = other.base;
      alignment = other.alignment;
      size = other.size;
      own = other.own;
      if (other.own) {
        other.own = false;
        other.base = nullptr;
      }
    }
    return *this;
  }

  // A const source cannot give its ownership away.
  StaticBuffer(const StaticBuffer&) = delete;
  StaticBuffer& operator=(const StaticBuffer&) = delete;

  ~StaticBuffer() { free(); }

  /// Releases the current bytes, then holds `data` as the constructor does.
  void set(void* data, uint32_t len, bool take_ownership = true) {
    free();
    base = static_cast<uint8_t*>(data);
    alignment = 0;
    size = len;
    own = take_ownership;
  }

  /// Releases the bytes when this buffer owns them; clears `base` and `size`
  /// in every case.
  void free() {
    if (own && base) {
      if (alignment)
        ::free(base);
      else
        delete[] base;
    }
    base = nullptr;
    size = 0;
  }

  uint8_t* base;
  size_t alignment;
  uint32_t size;
  bool own;
};

} // namespace Cindral
