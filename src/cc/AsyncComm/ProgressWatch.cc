/*
 * Keeps a set of handlers and, at intervals, asks each for its progress: those still being watched
 * stay, idle ones go to an optional hook and leave the set, and stalled ones leave it and are
 * reported to the caller.
 */
#include "AsyncComm/ProgressWatch.h"

#include "AsyncComm/IOHandler.h"

namespace Cindral {

std::atomic<void (*)(IOHandler*)> ProgressWatch::ms_idle_hook{nullptr};

void ProgressWatch::add(IOHandler* handler) {
  handler->set_watched(true);
  m_handlers.insert(handler);
}

void ProgressWatch::remove(IOHandler* handler) {
  m_handlers.erase(handler);
  handler->set_watched(false);
}

bool ProgressWatch::check(int64_t now, PollTimeout& next_timeout, std::vector<Stalled>& stalled) {
  if (m_handlers.empty())
    return false;
  bool judged = false;
  // A call before m_next_check judges nobody and returns false, but still caps the wait below, so
  // the thread does not sleep indefinitely while handlers remain.
  if (now >= m_next_check) {
    judged = true;
    m_next_check = now + CHECK_INTERVAL_MS;
    for (auto it = m_handlers.begin(); it != m_handlers.end();) {
      IOHandler* handler = *it;
      IOHandler::Progress progress = handler->progress(now);
      if (progress == IOHandler::Progress::WATCHING) {
        ++it;
        continue;
      }
      if (progress == IOHandler::Progress::IDLE) {
        if (auto hook = ms_idle_hook.load())
          hook(handler);
      } else {
        stalled.emplace_back(handler, progress == IOHandler::Progress::INCOMING_STALLED);
        handler->set_watched(false);
      }
      it = m_handlers.erase(it);
    }
  }
  if (!m_handlers.empty())
    next_timeout.cap_millis(CHECK_INTERVAL_MS);
  return judged;
}

} // namespace Cindral
