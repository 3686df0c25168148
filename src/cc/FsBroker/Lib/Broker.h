#pragma once

#include "FsBroker/Lib/OpenFileMap.h"
#include "FsBroker/Lib/Response/Callback/Append.h"
#include "FsBroker/Lib/Response/Callback/Exists.h"
#include "FsBroker/Lib/Response/Callback/Length.h"
#include "FsBroker/Lib/Response/Callback/Open.h"
#include "FsBroker/Lib/Response/Callback/Read.h"
#include "FsBroker/Lib/Response/Callback/Readdir.h"
#include "FsBroker/Lib/Response/Callback/Status.h"

#include "AsyncComm/ResponseCallback.h"
#include "Common/ReferenceCount.h"
#include "Common/StaticBuffer.h"

#include <boost/intrusive_ptr.hpp>

#include <cstdint>

namespace Cindral::FsBroker::Lib {

/// The file-system back end of the broker.
///
/// Each operation answers its request itself, exactly once, through the callback it is given:
/// the typed response on success or `error` on failure. Operations run concurrently on the
/// application queue's workers (`shutdown` on a reactor thread). An exception that escapes an
/// operation is answered by the calling request handler.
///
/// Descriptors belong to the connection that opened them: operations on a descriptor look it up
/// with `m_open_file_map.get(fd, cb->get_event()->addr, data)` and hold the record until they
/// finish; a descriptor of another connection is answered as one that is not open.
class Broker : public ReferenceCount {
public:
  virtual void open(Response::Callback::Open* cb, const char* fname, uint32_t flags,
                    uint32_t bufsz) = 0;
  virtual void create(Response::Callback::Open* cb, const char* fname, uint32_t flags,
                      int32_t bufsz, int16_t replication, int64_t blksz) = 0;
  virtual void close(ResponseCallback* cb, uint32_t fd) = 0;
  virtual void read(Response::Callback::Read* cb, uint32_t fd, uint32_t amount) = 0;
  virtual void append(Response::Callback::Append* cb, uint32_t fd, uint32_t amount,
                      const void* data, bool sync) = 0;
  virtual void seek(ResponseCallback* cb, uint32_t fd, uint64_t offset) = 0;
  virtual void remove(ResponseCallback* cb, const char* fname) = 0;
  virtual void length(Response::Callback::Length* cb, const char* fname, bool accurate) = 0;
  virtual void pread(Response::Callback::Read* cb, uint32_t fd, uint64_t offset, uint32_t amount,
                     bool verify_checksum) = 0;
  virtual void mkdirs(ResponseCallback* cb, const char* dirname) = 0;
  virtual void rmdir(ResponseCallback* cb, const char* dirname) = 0;
  virtual void readdir(Response::Callback::Readdir* cb, const char* dirname) = 0;
  virtual void flush(ResponseCallback* cb, uint32_t fd) = 0;
  virtual void status(Response::Callback::Status* cb) = 0;
  virtual void shutdown(ResponseCallback* cb) = 0;
  virtual void exists(Response::Callback::Exists* cb, const char* fname) = 0;
  virtual void rename(ResponseCallback* cb, const char* from, const char* to) = 0;
  /// `params` is the rest of the request payload; it is not owned.
  virtual void debug(ResponseCallback* cb, int32_t command, StaticBuffer& params) = 0;

  OpenFileMap m_open_file_map;
};

using BrokerPtr = boost::intrusive_ptr<Broker>;

} // namespace Cindral::FsBroker::Lib
