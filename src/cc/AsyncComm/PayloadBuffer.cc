/*
 * Allocates, grows and frees the memory of one incoming payload. After start, bytes are put at the
 * cursor and reported through filled, and grow is called when room is 0 but the payload is not
 * complete. At the end give_to hands the memory to the event, along with the alignment flag and
 * mapped length by which release picks the matching way to free it.
 */
#include "AsyncComm/PayloadBuffer.h"

#include "AsyncComm/Event.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace Cindral {

namespace {

// ThreadSanitizer does not follow mremap: under it a mapping grows by a copy, as a heap buffer
// does, so that memory it gave back and that comes again is not taken for shared.
#if defined(__SANITIZE_THREAD__)
constexpr bool REMAP = false;
#else
constexpr bool REMAP = true;
#endif

// Returns real memory even for length 0, because a null m_data means that no payload is active.
uint8_t* allocate(size_t len, uint16_t alignment) {
  if (alignment == 0)
    return new (std::nothrow) uint8_t[len ? len : 1];
  void* buf = nullptr;
  if (posix_memalign(&buf, alignment, len ? len : alignment) != 0)
    return nullptr;
  return static_cast<uint8_t*>(buf);
}

void* map(size_t len) {
  return mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

} // namespace

void PayloadBuffer::release(const uint8_t* payload, bool aligned, size_t mapped) {
  if (payload == nullptr)
    return;
  // The mapping is tested first because a payload with an alignment may be mapped too, and then
  // free would be the wrong call.
  if (mapped)
    munmap(const_cast<uint8_t*>(payload), mapped);
  else if (aligned)
    free(const_cast<uint8_t*>(payload));
  else
    delete[] payload;
}

bool PayloadBuffer::start(size_t len, uint16_t alignment, size_t in_hand) {
  reset();
  // A 10 MiB payload with little in hand starts with 2 MiB on the heap, as only sizes above
  // MAPPED_PAYLOAD are mapped; grow then takes it to 4, 8 and 10 MiB.
  size_t capacity = len <= SMALL_PAYLOAD ? len : std::min(len, std::max(FIRST_STEP, in_hand));
  if (capacity > MAPPED_PAYLOAD) {
    // A mapping's pages are aligned beyond any alignment a payload may ask for.
    void* mapped = map(capacity);
    if (mapped == MAP_FAILED)
      return false;
    m_data = static_cast<uint8_t*>(mapped);
    m_mapped = capacity;
  } else {
    m_data = allocate(capacity, alignment);
  }
  if (m_data == nullptr)
    return false;
  m_len = len;
  m_capacity = capacity;
  m_alignment = alignment;
  return true;
}

size_t PayloadBuffer::room() const {
  return std::min(m_capacity, m_len) - m_filled;
}

bool PayloadBuffer::grow() {
  size_t capacity = std::min(m_len, m_capacity + std::min(m_capacity, MAX_STEP));
  void* grown;
  if (m_mapped && REMAP) {
    grown = mremap(m_data, m_mapped, capacity, MREMAP_MAYMOVE);
  } else if (capacity > MAPPED_PAYLOAD) {
    grown = map(capacity);
  } else {
    grown = allocate(capacity, m_alignment);
  }
  // The heap reports failure as null, mmap and mremap as MAP_FAILED. The old buffer is untouched
  // then and still owned here, so reset can free it.
  if (grown == nullptr || grown == MAP_FAILED)
    return false;
  if (!m_mapped || !REMAP) {
    memcpy(grown, m_data, m_filled);
    release(m_data, m_alignment != 0, m_mapped);
  }
  if (m_mapped || capacity > MAPPED_PAYLOAD)
    m_mapped = capacity;
  m_data = static_cast<uint8_t*>(grown);
  m_capacity = capacity;
  return true;
}

void PayloadBuffer::give_to(Event& event) {
  event.payload = m_data;
  event.payload_len = m_len;
  event.payload_aligned = m_alignment != 0;
  event.payload_mapped = m_mapped;
  // Without this, reset would free the memory that the event now owns.
  m_data = nullptr;
  reset();
}

void PayloadBuffer::reset() {
  release(m_data, m_alignment != 0, m_mapped);
  m_data = nullptr;
  m_len = m_filled = m_capacity = 0;
  m_alignment = 0;
  m_mapped = 0;
}

} // namespace Cindral
