/*
 * Passes socket readiness to a RawSocketHandler, which does its own reading and writing, and after
 * each successful call matches the poll interest to what that handler wants. A hang-up, an error,
 * a false return or an exception decomissions the connection.
 */
#include "AsyncComm/IOHandlerRaw.h"

#include "AsyncComm/HandlerMap.h"
#include "AsyncComm/ReactorFactory.h"
#include "AsyncComm/ReactorRunner.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Logger.h"

#include <arpa/inet.h>

namespace Cindral {

IOHandlerRaw::IOHandlerRaw(int sd, const InetAddr& addr, RawSocketHandler* rhp)
    : IOHandler(sd, DispatchHandlerPtr()), m_handler(rhp) {
  m_addr = addr;
  m_socket_internally_created = false;
}

IOHandlerRaw::~IOHandlerRaw() {
  // Called through a plain pointer, so the RawSocketHandler must outlive this object.
  m_handler->deregister(m_sd);
}

bool IOHandlerRaw::handle(uint32_t events, time_t) {
  const char* addr = inet_ntoa(m_addr.sin_addr);
  int port = ntohs(m_addr.sin_port);
  bool end = true;
  // Each of these bits ends the connection without calling m_handler, even if EVENT_IN is also
  // set.
  if (events & EVENT_RDHUP)
    CINDRAL_DEBUGF("Received POLLRDHUP on descriptor %d (%s:%d)", m_sd, addr, port);
  else if (events & EVENT_ERR)
    CINDRAL_INFOF("Received %sERR on descriptor %d (%s:%d)", event_prefix(), m_sd, addr, port);
  else if (events & EVENT_HUP)
    CINDRAL_DEBUGF("Received %sHUP on descriptor %d (%s:%d)", event_prefix(), m_sd, addr, port);
  else
    end = false;
  if (!end) {
    int mode = 0;
    if (events & EVENT_IN)
      mode |= POLL_READ;
    if (events & EVENT_OUT)
      mode |= POLL_WRITE;
    try {
      if (m_handler->handle(m_sd, mode)) {
        update_poll_interest();
        // update_poll_interest returns nothing, so its failure shows only through get_error.
        end = get_error() != Error::OK;
      } else {
        end = true;
      }
    } catch (Exception& e) {
      CINDRAL_ERROR_OUT << e << CINDRAL_END;
      end = true;
    } catch (std::exception& e) {
      CINDRAL_ERRORF("raw socket handler failed: %s", e.what());
      end = true;
    }
  }
  if (end)
    ReactorRunner::handler_map->decomission_handler(this);
  return end;
}

void IOHandlerRaw::update_poll_interest() {
  // Asked before locking, so the handler's code does not run under this m_mutex.
  int wanted = m_handler->poll_interest(m_sd);
  std::lock_guard<std::mutex> lock(m_mutex);
  int current = m_poll_interest;
  // If POLL_READ is set and only POLL_WRITE is wanted, off is POLL_READ and on is POLL_WRITE; bits
  // in both stay untouched.
  int off = current & ~wanted;
  int on = wanted & ~current;
  if (off) {
    CINDRAL_DEBUGF("Turning poll interest OFF:  0x%x", off);
    int error = remove_poll_interest(off);
    if (error != Error::OK) {
      set_error(error);
      return;
    }
  }
  if (on) {
    CINDRAL_DEBUGF("Turning poll interest ON:  0x%x", on);
    int error = add_poll_interest(on);
    if (error != Error::OK)
      set_error(error);
  }
}

} // namespace Cindral
