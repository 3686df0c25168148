/*
 * Stands in for a storage back end in tests: operations note their arguments as a line of text,
 * throw if a failure was injected, and otherwise answer through the callback with fixed results.
 * Opened files live in the base class's map under the requesting connection's address, and each
 * file enters its descriptor in a shared set while it exists. Tests take the recorded lines, wait
 * on that set for files to close, or add files directly. One mutex guards the lines and the set,
 * and file records lock it when created and destroyed.
 */
#pragma once

// A back end for tests that records each call and answers it.

#include "FsBroker/Lib/Broker.h"

#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/FilesystemDirent.h"
#include "Common/Status.h"
#include "Common/String.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <vector>

namespace Cindral::FsBroker::Lib::Testing {

/// An open file of the recording back end; it keeps the set of live descriptors.
class TestFile : public OpenFileData {
public:
  // Keeps references to the broker's mutex, condition and set, so a record must not outlive the
  // broker.
  TestFile(int fd, const sockaddr_in& owner, std::mutex& mutex, std::condition_variable& cond,
           std::set<int>& live)
      : m_fd(fd), m_mutex(mutex), m_cond(cond), m_live(live) {
    addr = owner;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_live.insert(fd);
  }
  // Runs when the last reference goes, on whichever thread drops it. It takes the mutex, so code
  // that already holds the mutex must not release a record, or it would deadlock.
  ~TestFile() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_live.erase(m_fd);
    m_cond.notify_all();
  }

private:
  int m_fd;
  std::mutex& m_mutex;
  std::condition_variable& m_cond;
  std::set<int>& m_live;
};

/// A back end that records each call as a line of text and answers it. Descriptors are
/// looked up for the requesting connection, as a real back end does.
class RecordingBroker : public Broker {
public:
  /// What every operation throws, once it has recorded its call.
  enum class Failure { NONE, CINDRAL, BAD_ALLOC, STD };

  // The records refer to this object's members, which go before the base's map.
  ~RecordingBroker() override { m_open_file_map.remove_all(); }

  void open(Response::Callback::Open* cb, const char* fname, uint32_t flags,
            uint32_t bufsz) override {
    // Recording comes first in each operation that records: an injected failure leaves it here,
    // before a file is added or an answer is sent.
    record(format("open %s %u %u", fname, flags, bufsz));
    cb->response(add_file(cb));
  }
  void create(Response::Callback::Open* cb, const char* fname, uint32_t flags, int32_t bufsz,
              int16_t replication, int64_t blksz) override {
    record(format("create %s %u %d %d %lld", fname, flags, bufsz, replication,
                  static_cast<long long>(blksz)));
    cb->response(add_file(cb));
  }
  void close(ResponseCallback* cb, uint32_t fd) override {
    record(format("close %u", fd));
    // The result is not looked at, so a descriptor that is absent or owned by another connection
    // is still answered with ok.
    m_open_file_map.remove(fd, peer(cb));
    cb->response_ok();
  }
  void read(Response::Callback::Read* cb, uint32_t fd, uint32_t amount) override {
    record(format("read %u %u", fd, amount));
    OpenFileDataPtr data;
    // A missing descriptor and another connection's get the same error. The callback is answered
    // once, hence the early return.
    if (!m_open_file_map.get(fd, peer(cb), data)) {
      cb->error(Error::FSBROKER_BAD_FILE_HANDLE, format("%d", fd));
      return;
    }
    void* bytes = nullptr;
    if (posix_memalign(&bytes, 512, amount ? amount : 1))
      throw std::bad_alloc();
    memset(bytes, 'r', amount);
    StaticBuffer buffer(bytes, amount, true);
    // This block comes from `posix_memalign` and the buffer carries its alignment, while `pread`
    // passes one from `new[]`; the two together take both kinds of memory through the answer path.
    buffer.alignment = 512;
    cb->response(1000, buffer);
  }
  void append(Response::Callback::Append* cb, uint32_t fd, uint32_t amount, const void* data,
              bool sync) override {
    // The data has a length but no promised terminator, so it is copied by length before being
    // formatted as a string.
    record(format("append %u %u %s %d", fd, amount,
                  String(static_cast<const char*>(data), amount).c_str(), sync));
    cb->response(200, amount);
  }
  void seek(ResponseCallback* cb, uint32_t fd, uint64_t offset) override {
    record(format("seek %u %llu", fd, static_cast<unsigned long long>(offset)));
    cb->response_ok();
  }
  void remove(ResponseCallback* cb, const char* fname) override {
    record(format("remove %s", fname));
    cb->response_ok();
  }
  void length(Response::Callback::Length* cb, const char* fname, bool accurate) override {
    record(format("length %s %d", fname, accurate));
    cb->response(12345);
  }
  void pread(Response::Callback::Read* cb, uint32_t fd, uint64_t offset, uint32_t amount,
             bool verify_checksum) override {
    record(format("pread %u %llu %u %d", fd, static_cast<unsigned long long>(offset), amount,
                  verify_checksum));
    uint8_t* bytes = new uint8_t[amount + 1];
    memset(bytes, 'p', amount);
    StaticBuffer buffer(bytes, amount, true);
    cb->response(offset, buffer);
  }
  void mkdirs(ResponseCallback* cb, const char* dirname) override {
    record(format("mkdirs %s", dirname));
    cb->response_ok();
  }
  void rmdir(ResponseCallback* cb, const char* dirname) override {
    record(format("rmdir %s", dirname));
    cb->response_ok();
  }
  void readdir(Response::Callback::Readdir* cb, const char* dirname) override {
    record(format("readdir %s", dirname));
    std::vector<FilesystemDirent> listing{{"a", 5, 100, false}, {"d", 0, 200, true}};
    cb->response(listing);
    // Answering must leave the caller's listing intact, so its two entries are still expected
    // afterwards.
    EXPECT_EQ(listing.size(), 2u);
  }
  void flush(ResponseCallback* cb, uint32_t fd) override {
    record(format("flush %u", fd));
    cb->response_ok();
  }
  void status(Response::Callback::Status* cb) override {
    record("status");
    Cindral::Status status(Cindral::Status::WARNING, "busy");
    cb->response(status);
  }
  void shutdown(ResponseCallback* cb) override {
    // Not recorded, so an injected failure does not apply here. The map gives up its files before
    // the answer goes out.
    m_open_file_map.remove_all();
    int sent = cb->response_ok();
    fprintf(stderr, "back end shut down, answer sent: %d\n", sent);
  }
  void exists(Response::Callback::Exists* cb, const char* fname) override {
    record(format("exists %s", fname));
    cb->response(true);
  }
  void rename(ResponseCallback* cb, const char* from, const char* to) override {
    record(format("rename %s %s", from, to));
    cb->response_ok();
  }
  void debug(ResponseCallback* cb, int32_t command, StaticBuffer& params) override {
    record(format("debug %d %u %s", command, params.size,
                  String(reinterpret_cast<const char*>(params.base), params.size).c_str()));
    // Answers with an error after recording, so tests can see both the parameters that arrived and
    // an error reply.
    cb->error(Error::NOT_IMPLEMENTED, format("Unsupported debug command - %d", command));
  }

  void fail_with(Failure failure) { m_failure = failure; }

  /// Calls recorded since the last take.
  std::vector<String> take_calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<String> out;
    // Swapping hands over the lines and empties the list in one step under the lock, so no call is
    // lost or returned twice.
    out.swap(m_calls);
    return out;
  }

  /// Waits until none of `fds` is open any more.
  bool wait_closed(const std::vector<int>& fds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait frees the mutex, which the closing files need to leave the set. The condition is
    // checked before waiting too, so files already closed return at once; after 20 seconds the
    // result is false if one is still open.
    return m_cond.wait_for(lock, std::chrono::seconds(20), [&] {
      for (int fd : fds)
        if (m_live.count(fd))
          return false;
      return true;
    });
  }

  /// Opens a file for the client at `owner`; returns its descriptor.
  int add_file(const sockaddr_in& owner) {
    // Descriptors start at 1 and are not reused, so an old number cannot match a newer file.
    int fd = ++m_next_fd;
    // The record's constructor locks the mutex, so this must be called without holding it.
    OpenFileDataPtr data(new TestFile(fd, owner, m_mutex, m_cond, m_live));
    m_open_file_map.insert(fd, data);
    return fd;
  }

  bool is_open(int fd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_live.count(fd) != 0;
  }

private:
  static const sockaddr_in& peer(ResponseCallback* cb) { return cb->get_event()->addr; }

  int add_file(ResponseCallback* cb) { return add_file(peer(cb)); }

  void record(const String& call) {
    {
      // Held for the append alone; a call is thus on record even when the switch below throws.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_calls.push_back(call);
    }
    switch (m_failure.load()) {
    case Failure::NONE:
      break;
    case Failure::CINDRAL:
      // No break is needed after this or the cases below, as each leaves by throwing.
      CINDRAL_THROW(Error::FSBROKER_IO_ERROR, "injected failure");
    case Failure::BAD_ALLOC:
      throw std::bad_alloc();
    case Failure::STD:
      throw std::runtime_error("injected failure");
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<String> m_calls;
  std::set<int> m_live;
  std::atomic<int> m_next_fd{0};
  // Atomic because `fail_with` sets it without the mutex while operations may be reading it on
  // other threads.
  std::atomic<Failure> m_failure{Failure::NONE};
};

} // namespace Cindral::FsBroker::Lib::Testing
