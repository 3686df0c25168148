#pragma once

#include <pthread.h>

namespace Cindral {

/// A mutex for critical sections of a few hundred nanoseconds that many threads take at once: a
/// thread that finds it held spins a little before it sleeps, where a plain mutex would sleep at
/// once and cost two context switches. Lockable, for std::lock_guard and std::unique_lock.
class AdaptiveMutex {
public:
  AdaptiveMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~AdaptiveMutex() { pthread_mutex_destroy(&m_mutex); }
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

  void lock() { pthread_mutex_lock(&m_mutex); }
  bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }
  void unlock() { pthread_mutex_unlock(&m_mutex); }

private:
  pthread_mutex_t m_mutex;
};

} // namespace Cindral
