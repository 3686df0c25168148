#pragma once

#include "FsBroker/Lib/Broker.h"
#include "FsBroker/Lib/MetricsHandler.h"
#include "FsBroker/mapr/FileLockTable.h"

#include "Common/Properties.h"
#include "Common/Status.h"
#include "Common/String.h"

#include "hdfs.h"

#include <atomic>
#include <cstdint>

namespace Cindral::FsBroker {

class OpenFileDataMapr;

/// The broker's back end: carries every file command out through the libhdfs-style C API of
/// the cluster client and answers through the response callbacks.
class MaprBroker : public Lib::Broker {
public:
  explicit MaprBroker(PropertiesPtr& props);
  ~MaprBroker() override;

  void open(Lib::Response::Callback::Open* cb, const char* fname, uint32_t flags,
            uint32_t bufsz) override;
  void create(Lib::Response::Callback::Open* cb, const char* fname, uint32_t flags, int32_t bufsz,
              int16_t replication, int64_t blksz) override;
  void close(ResponseCallback* cb, uint32_t fd) override;
  void read(Lib::Response::Callback::Read* cb, uint32_t fd, uint32_t amount) override;
  void append(Lib::Response::Callback::Append* cb, uint32_t fd, uint32_t amount, const void* data,
              bool sync) override;
  void seek(ResponseCallback* cb, uint32_t fd, uint64_t offset) override;
  void remove(ResponseCallback* cb, const char* fname) override;
  void length(Lib::Response::Callback::Length* cb, const char* fname, bool accurate) override;
  void pread(Lib::Response::Callback::Read* cb, uint32_t fd, uint64_t offset, uint32_t amount,
             bool verify_checksum) override;
  void mkdirs(ResponseCallback* cb, const char* dirname) override;
  void rmdir(ResponseCallback* cb, const char* dirname) override;
  void readdir(Lib::Response::Callback::Readdir* cb, const char* dirname) override;
  void flush(ResponseCallback* cb, uint32_t fd) override;
  void status(Lib::Response::Callback::Status* cb) override;
  void shutdown(ResponseCallback* cb) override;
  void exists(Lib::Response::Callback::Exists* cb, const char* fname) override;
  void rename(ResponseCallback* cb, const char* from, const char* to) override;
  void debug(ResponseCallback* cb, int32_t command, StaticBuffer& params) override;

  /// Answers a failed cluster call: the code follows from `error` (an errno value), the text
  /// is the system's description of it.
  virtual void report_error(ResponseCallback* cb, int error);

  /// The broker error code for an errno value of the cluster client.
  static int error_code(int error);

  /// Counts what this back end does; exposed for the tests.
  Lib::MetricsHandlerPtr metrics_handler() { return m_metrics_handler; }

private:
  /// The open file of a descriptor of the requesting connection, held in `data`. A descriptor
  /// that is not open for this connection is answered as a bad handle (and logged when asked)
  /// and gives null.
  OpenFileDataMapr* open_file(ResponseCallback* cb, uint32_t fd, Lib::OpenFileDataPtr& data,
                              bool log_bad_handle = false);

  /// Refuses an amount the cluster client cannot take; answers and returns false then.
  bool check_amount(ResponseCallback* cb, const char* operation, uint32_t amount);

  /// Answers a failed cluster call with `error` (report_error), then logs at ERROR the text of
  /// `fmt` followed by the system's text for `error`.
  void report_failure(ResponseCallback* cb, int error, const char* fmt, ...)
      __attribute__((format(printf, 4, 5)));

  /// Logs at ERROR "Problem sending " and the text of `fmt` when `result`, what sending the answer
  /// of `cb` gave, says that it could not be sent, or, for an answer that had not left whole when
  /// sending returned, once its connection breaks before it leaves.
  static void check_sent(ResponseCallback* cb, int result, const char* fmt, ...)
      __attribute__((format(printf, 3, 4)));

  /// How many bytes a READ or PREAD of `amount` reads: at most the room its connection promised
  /// to the answer (its bound when the request was handed on), less the answer's own bytes. A
  /// larger read is answered short, as a cluster read may be, so that no single request makes
  /// the broker hold more.
  static uint32_t read_length(const Event& request, uint32_t amount);

  /// A place for one more open file of the client of `cb`, or an empty slot when it may open no
  /// more. The process keeps an eighth of its descriptors (at least 64) for connections and its
  /// own use, and one connection holds at most a quarter of the files the rest allows, so that
  /// others can still connect, be answered and open. The place counts from now on, opens under
  /// way included, and goes with the slot unless the opened file is registered in it.
  Lib::OpenFileMap::Slot reserve_open(ResponseCallback* cb);

  /// A 512-byte aligned buffer for a read of `amount` bytes.
  static void allocate_read_buffer(StaticBuffer& buffer, uint32_t amount);

  /// Inserts the record of a newly opened file in the place `slot` took for it and answers with
  /// its descriptor; a descriptor that cannot reach its client is dropped at once.
  void register_open_file(Lib::Response::Callback::Open* cb, int fd, hdfsFile file, int flags,
                          const char* fname, Lib::OpenFileMap::Slot& slot,
                          FileLockTable::LockPtr append_lock = nullptr);

  Lib::MetricsHandlerPtr m_metrics_handler;
  Status m_status;
  bool m_verbose;
  hdfsFS m_filesystem;
  bool m_aggregate_writes;
  bool m_readbuffering;
  String m_namenode_host;
  uint16_t m_namenode_port;
  FileLockTable m_file_locks;

  static std::atomic<int> ms_next_fd;
};

} // namespace Cindral::FsBroker
