/*
 * Measures plain file appends without any server, in the same LoadResult a load run gives.
 * execute() fixes one deadline, starts a thread per connection with a Tally of its own, joins them
 * all and only then adds the tallies up. A thread that cannot open or write its file leaves a
 * failure text, which LoadResult::add() throws on the calling thread.
 */
#include "WriteLoop.h"

#include "Clocks.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Cindral::FsBroker::LoadGen {

namespace {

void write_blocks(const LoadOptions& o, int index, uint64_t deadline, Tally& writer) {
  std::string path =
      o.dir + "/write-loop-" + std::to_string(getpid()) + "-" + std::to_string(index);
  std::vector<uint8_t> data(o.size);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 131 + 7);
  int fd = -1;
  uint64_t written = 0;
  uint64_t now = now_ns();
  while (now < deadline) {
    if (fd < 0 || written >= o.rotate) {
      if (fd >= 0) {
        close(fd);
        unlink(path.c_str());
      }
      fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
      if (fd < 0) {
        // Returning directly leaves nothing behind: no file is open, and a previous one has been
        // removed above.
        writer.failure = "open " + path + ": " + strerror(errno);
        return;
      }
      written = 0;
    }
    size_t done = 0;
    // write() may take only part of a block, so it goes on from done until the whole block is in
    // the file.
    while (done < data.size()) {
      ssize_t n = write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        writer.failure = std::string("write: ") + strerror(errno);
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (!writer.failure.empty())
      break;
    if (o.sync)
      fdatasync(fd);
    // One clock reading ends this block and starts the next. A block's latency therefore also
    // includes replacing the file and the sync, where they occur.
    uint64_t then = now;
    now = now_ns();
    writer.latencies.record((now - then) / 1000);
    writer.operations++;
    writer.bytes += data.size();
    written += data.size();
  }
  if (fd >= 0) {
    close(fd);
    unlink(path.c_str());
  }
}

} // namespace

LoadResult WriteLoop::execute() {
  // Sized before the threads start, so that the references they hold stay valid.
  std::vector<Tally> writers(static_cast<size_t>(m_options.connections));
  std::vector<std::thread> threads;
  double cpu_at_start = process_cpu_seconds();
  uint64_t start = now_ns();
  uint64_t deadline = start + static_cast<uint64_t>(m_options.seconds * 1e9);
  for (int i = 0; i < m_options.connections; ++i)
    threads.emplace_back([&, i] { write_blocks(m_options, i, deadline, writers[i]); });
  for (auto& thread : threads)
    thread.join();
  LoadResult result;
  result.seconds = static_cast<double>(now_ns() - start) / 1e9;
  result.client_cpu_seconds = process_cpu_seconds() - cpu_at_start;
  for (auto& writer : writers)
    result.add(writer);
  return result;
}

} // namespace Cindral::FsBroker::LoadGen
