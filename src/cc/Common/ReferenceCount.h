#pragma once

#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/intrusive_ptr.hpp>

#include <atomic>
#include <cstdint>

namespace Cindral {

/// Base of the objects that are shared through `boost::intrusive_ptr`.  The
/// count is changed atomically, so such objects may be shared between threads;
/// the object is deleted through its virtual destructor when the last
/// reference goes.
class ReferenceCount : private boost::noncopyable {
public:
  ReferenceCount() : m_refcount(0) {}
  virtual ~ReferenceCount() {}

  friend void intrusive_ptr_add_ref(ReferenceCount* obj) {
    obj->m_refcount.fetch_add(1, std::memory_order_relaxed);
  }

  friend void intrusive_ptr_release(ReferenceCount* obj) {
    if (obj->m_refcount.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete obj;
  }

protected:
  std::atomic<int32_t> m_refcount;
};

typedef boost::intrusive_ptr<ReferenceCount> ReferenceCountPtr;

} // namespace Cindral
