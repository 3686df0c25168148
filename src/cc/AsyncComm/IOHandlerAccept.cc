/*
 * Turns a readable listening socket into registered data connections. handle_incoming_connection
 * drains the accept queue, taking each new socket through a fixed sequence: options, data handler,
 * registration with a held reference, polling, the proxy map if this process is the proxy master,
 * and finally the established event. When resources run short, back_off stops reading and
 * schedules a timer whose AcceptResumeHandler calls resume. m_backing_off, guarded by m_mutex,
 * links those two paths.
 */
#include "AsyncComm/IOHandlerAccept.h"

#include "AsyncComm/HandlerMap.h"
#include "AsyncComm/IOHandlerData.h"
#include "AsyncComm/ReactorFactory.h"
#include "AsyncComm/SocketOptions.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Logger.h"
#include "Common/Time.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cindral {

/// Timer target that lets a listener accept again after a back-off. It holds
/// the listener's address, not the listener, and finds it through the handler
/// map, so a listener closed meanwhile is simply not found.
class AcceptResumeHandler : public DispatchHandler {
public:
  AcceptResumeHandler(const std::shared_ptr<HandlerMap>& hmap, const InetAddr& addr)
      : m_handler_map(hmap), m_addr(addr) {}

  void handle(EventPtr&) override {
    IOHandlerAccept* handler;
    // The checkout holds a reference, so the listener cannot be purged while resume runs; it is
    // given back right afterwards.
    if (m_handler_map->checkout_handler(CommAddress(m_addr), &handler) != Error::OK)
      return;
    handler->resume();
    m_handler_map->decrement_reference_count(handler);
  }

private:
  std::shared_ptr<HandlerMap> m_handler_map;
  InetAddr m_addr;
};

IOHandlerAccept::IOHandlerAccept(int sd, const DispatchHandlerPtr& dhp,
                                 const std::shared_ptr<HandlerMap>& hmap,
                                 const ConnectionHandlerFactoryPtr& chf)
    : IOHandler(sd, dhp), m_handler_map(hmap), m_handler_factory(chf) {
  m_addr = m_local_addr;
}

IOHandlerAccept::~IOHandlerAccept() {
  m_handler_factory.reset();
  m_handler_map.reset();
}

bool IOHandlerAccept::handle(uint32_t events, time_t) {
  // Under epoll the listener accepts whatever the bits; under poll() a report without input (an
  // error or a hang-up) retires it.
  if ((events & EVENT_IN) || !ReactorFactory::use_poll)
    return handle_incoming_connection();
  m_handler_map->decomission_handler(this);
  return true;
}

void IOHandlerAccept::back_off() {
  // Callers must not already hold m_mutex, which is not recursive. A second call during a pause
  // returns early, so one pause schedules one resume timer.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_backing_off)
    return;
  m_backing_off = true;
  // Otherwise a level-triggered reactor would keep reporting the connections still queued and spin
  // until the pause ends.
  remove_poll_interest(POLL_READ);
  ReactorPtr timer_reactor;
  ReactorFactory::get_timer_reactor(timer_reactor);
  ExpireTimer timer;
  boost::xtime_get(&timer.expire_time, boost::TIME_UTC_);
  xtime_add_millis(timer.expire_time, BACKOFF_MILLIS);
  timer.handler = std::make_shared<AcceptResumeHandler>(m_handler_map, m_addr);
  timer_reactor->add_timer(timer);
}

void IOHandlerAccept::resume() {
  // Connections already waiting bring no new edge: the reactor is asked to look at the socket
  // again.
  std::lock_guard<std::mutex> lock(m_mutex);
  // Clearing the flag and re-arming share one lock, so a report caused by the re-arm waits for the
  // mutex and then finds the flag cleared.
  m_backing_off = false;
  set_poll_interest(m_poll_interest | POLL_READ, true);
}

bool IOHandlerAccept::handle_incoming_connection() {
  {
    // Under epoll, reports without input reach this point too, so the pause is checked even though
    // read interest is off.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_backing_off)
      return false;
  }
  // Runs until accept() finds nothing waiting, because an edge-triggered reactor does not announce
  // leftover connections again.
  for (;;) {
    InetAddr addr;
    socklen_t addr_len = sizeof(sockaddr_in);
    int sd = accept(m_sd, reinterpret_cast<sockaddr*>(&addr), &addr_len);
    if (sd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return false;
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      CINDRAL_ERRORF("accept() failure: %s", strerror(errno));
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        back_off();
      return false;
    }

    int flags = fcntl(sd, F_GETFL, 0);
    fcntl(sd, F_SETFL, flags | O_NONBLOCK);
    SocketOptions::set(sd,
                       SocketOptions::NO_DELAY | SocketOptions::KEEP_ALIVE | SocketOptions::BUFFERS,
                       [](SocketOptions::Option option) -> int {
                         return option == SocketOptions::KEEP_ALIVE ? Logger::Priority::ERROR
                                                                    : Logger::Priority::WARN;
                       });

    // Short of memory, the connection is refused and the listener pauses; it never ends.
    IOHandlerData* handler = nullptr;
    int error;
    try {
      DispatchHandlerPtr dhp;
      if (m_handler_factory)
        m_handler_factory->get_instance(dhp);
      handler = new IOHandlerData(sd, addr, dhp, true);
      // Registered already checked out: the reference keeps the handler from being purged while
      // the steps below still use it. The last argument lets it replace an older accepted
      // connection from the same peer address.
      error = m_handler_map->insert_handler(handler, true, true);
    } catch (const std::exception& e) {
      CINDRAL_ERRORF("Connection from %s refused - %s", InetAddr::format(addr).c_str(), e.what());
      // Once the handler exists, deleting it also closes the descriptor; before that, sd has to be
      // closed directly. Doing both would close the same number twice.
      if (handler)
        delete handler;
      else
        ::close(sd);
      back_off();
      return false;
    }
    if (error != Error::OK) {
      CINDRAL_ERRORF("Connection from %s refused - %s", InetAddr::format(addr).c_str(),
                     Error::get_text(error));
      delete handler;
      continue;
    }

    try {
      error = handler->start_polling(IOHandler::POLL_READ | IOHandler::POLL_WRITE);
    } catch (const std::exception& e) {
      CINDRAL_ERRORF("Problem starting polling on incoming connection - %s", e.what());
      error = Error::COMM_POLL_ERROR;
    }
    if (error != Error::OK) {
      CINDRAL_ERRORF("Problem starting polling on incoming connection - %s",
                     Error::get_text(error));
      // The handler is registered by now, so it is not deleted directly as above: it is
      // decommissioned, and its reactor purges it once this reference is returned.
      m_handler_map->decomission_handler(handler);
      m_handler_map->decrement_reference_count(handler);
      continue;
    }

    if (ReactorFactory::proxy_master) {
      error = m_handler_map->propagate_proxy_map(handler);
      if (error != Error::OK) {
        CINDRAL_ERRORF("Problem sending proxy map to %s - %s", InetAddr::format(addr).c_str(),
                       Error::get_text(error));
        m_handler_map->decrement_reference_count(handler);
        continue;
      }
    }

    m_handler_map->decrement_reference_count(handler);

    // With the reference returned, the handler may already be purged, so the event is built from
    // the local addr and not from the handler.
    EventPtr event = std::make_shared<Event>(Event::CONNECTION_ESTABLISHED, addr, Error::OK);
    deliver_event(event);
  }
}

} // namespace Cindral
