// Load generator for the file-system broker: N connections, each keeping D requests in flight,
// for a fixed time; prints operations per second, MB/s and latency percentiles as one line.
//
//   fsbroker-loadgen --port P --op pread|read|append|exists|length [--size BYTES]
//       [--connections N] [--depth D] [--seconds S] [--sync] [--file PATH]
//   fsbroker-loadgen --port P --setup [--file PATH] [--file-size BYTES]
//   fsbroker-loadgen --op write-loop --dir DIR [--size BYTES] [--connections N] [--sync]
//   fsbroker-loadgen --port P --op hold --connections N --files F --broker-pid PID [--file PATH]
//
// pread reads `size` bytes at random offsets (multiples of 4 KiB) of the file; read reads it
// sequentially from the start, again and again; append appends `size` bytes to a file of each
// connection's own (one request group per connection, so its appends run in order), replacing
// the file every 64 MiB; exists and length ask about the file. write-loop is the baseline of
// append: each of N threads write()s `size`-byte blocks to a file of its own in DIR (fdatasync
// after each with --sync), replaced on the same schedule. Latencies are from the sending of a
// request to the arrival of its answer. hold opens N idle connections and F descriptors of the
// file spread over them, then prints the broker's resident memory.

#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Parameters/Append.h"
#include "FsBroker/Lib/Request/Parameters/Exists.h"
#include "FsBroker/Lib/Request/Parameters/Length.h"
#include "FsBroker/Lib/Request/Parameters/Open.h"
#include "FsBroker/Lib/Request/Parameters/Pread.h"
#include "FsBroker/Lib/Request/Parameters/Read.h"
#include "FsBroker/Lib/Request/Parameters/Seek.h"
#include "FsBroker/Lib/Response/Parameters/Read.h"
#include "FsBroker/tests/support/BrokerClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Cindral;
using namespace Cindral::FsBroker;
using Clock = std::chrono::steady_clock;
namespace Req = Lib::Request::Parameters;
using Lib::Protocol;

namespace {

struct Options {
  uint16_t port = 0;
  std::string op;
  uint32_t size = 4096;
  int connections = 1;
  int depth = 1;
  double seconds = 5;
  bool sync = false;
  bool setup = false;
  std::string file = "/loadgen/data";
  uint64_t file_size = 256ull << 20;
  std::string dir;
  uint64_t files = 0;
  long broker_pid = 0;
};

constexpr uint64_t ROTATE_BYTES = 64ull << 20;

/// What one connection or thread measured.
struct Tally {
  uint64_t operations = 0;
  uint64_t bytes = 0;
  std::vector<uint32_t> latencies_us;
  std::string failure;
};

[[noreturn]] void usage(const char* why) {
  fprintf(stderr, "fsbroker-loadgen: %s (see the comment at the top of the source)\n", why);
  exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc)
        usage(("missing value of " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--port")
      o.port = static_cast<uint16_t>(std::stoul(value()));
    else if (arg == "--op")
      o.op = value();
    else if (arg == "--size")
      o.size = static_cast<uint32_t>(std::stoul(value()));
    else if (arg == "--connections")
      o.connections = std::stoi(value());
    else if (arg == "--depth")
      o.depth = std::stoi(value());
    else if (arg == "--seconds")
      o.seconds = std::stod(value());
    else if (arg == "--sync")
      o.sync = true;
    else if (arg == "--setup")
      o.setup = true;
    else if (arg == "--file")
      o.file = value();
    else if (arg == "--file-size")
      o.file_size = std::stoull(value());
    else if (arg == "--dir")
      o.dir = value();
    else if (arg == "--files")
      o.files = std::stoull(value());
    else if (arg == "--broker-pid")
      o.broker_pid = std::stol(value());
    else
      usage(("unknown option " + arg).c_str());
  }
  if (o.connections < 1 || o.depth < 1)
    usage("connections and depth must be at least 1");
  return o;
}

uint32_t micros_since(Clock::time_point start) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

/// Writes the data file through the broker, in 1 MiB appends.
int setup(const Options& o) {
  Test::BrokerClient client;
  client.connect(o.port);
  auto slash = o.file.rfind('/');
  if (slash != std::string::npos && slash > 0)
    client.mkdirs(o.file.substr(0, slash));
  int32_t fd;
  if (int32_t e = client.create(o.file, true, &fd)) {
    fprintf(stderr, "create %s answered 0x%x\n", o.file.c_str(), e);
    return 1;
  }
  std::vector<uint8_t> block(1 << 20);
  std::mt19937_64 random(42);
  for (uint64_t done = 0; done < o.file_size; done += block.size()) {
    for (size_t i = 0; i < block.size(); i += 8) {
      uint64_t x = random();
      memcpy(&block[i], &x, 8);
    }
    uint64_t offset;
    uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(block.size(), o.file_size - done));
    if (int32_t e = client.append(fd, block.data(), len, false, &offset)) {
      fprintf(stderr, "append answered 0x%x\n", e);
      return 1;
    }
  }
  client.close_file(fd);
  return 0;
}

/// The resident memory of a process in MiB, from /proc/<pid>/status.
double resident_mib(long pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f)
    return -1;
  char line[256];
  double kib = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "VmRSS: %lf", &kib) == 1)
      break;
  fclose(f);
  return kib / 1024;
}

/// Opens many idle connections and many descriptors over them; prints the broker's memory.
int hold(const Options& o) {
  double before = resident_mib(o.broker_pid);
  std::vector<std::unique_ptr<Test::BrokerClient>> clients;
  for (int i = 0; i < o.connections; ++i) {
    clients.push_back(std::make_unique<Test::BrokerClient>(4096));
    // A burst of connections can overrun the listen backlog; such a connection is tried again.
    for (int attempt = 0;; ++attempt) {
      try {
        clients.back()->connect(o.port);
        break;
      } catch (const Test::BrokerClientError&) {
        if (attempt == 50)
          throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  Req::Open open_record(o.file.c_str(), 0, 0);
  uint64_t per_connection = (o.files + o.connections - 1) / o.connections;
  uint64_t opened = 0;
  Test::BrokerResponse response;
  for (auto& client : clients) {
    uint64_t batch = std::min(per_connection, o.files - opened);
    for (uint64_t i = 0; i < batch; ++i)
      client->send_request(Protocol::COMMAND_OPEN, &open_record);
    for (uint64_t i = 0; i < batch; ++i) {
      if (!client->receive(response) || response.error() != 0) {
        fprintf(stderr, "open %lu failed: 0x%x %s\n", static_cast<unsigned long>(opened),
                response.error(), response.error_text().c_str());
        return 1;
      }
      ++opened;
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double during = resident_mib(o.broker_pid);
  // One line: hold connections files resident-MiB resident-MiB-before.
  printf("hold %d %lu %.1f %.1f\n", o.connections, static_cast<unsigned long>(opened), during,
         before);
  return 0;
}

/// One connection: keeps `depth` requests in flight until the deadline, then drains.
void drive(const Options& o, int index, Clock::time_point deadline, Tally& tally) {
  try {
    Test::BrokerClient client;
    client.connect(o.port);
    uint32_t gid = 0;
    int32_t fd = -1;
    std::string own;
    uint64_t own_written = 0;
    uint64_t file_size = o.file_size;
    std::vector<uint8_t> data;

    if (o.op == "pread" || o.op == "read") {
      if (int32_t e = client.open(o.file, &fd))
        throw std::runtime_error("open answered " + std::to_string(e));
      client.length(o.file, &file_size);
      if (o.op == "read")
        gid = index + 1;
    } else if (o.op == "append") {
      gid = index + 1;
      client.mkdirs("/loadgen");
      own = "/loadgen/append-" + std::to_string(getpid()) + "-" + std::to_string(index);
      if (int32_t e = client.create(own, true, &fd))
        throw std::runtime_error("create answered " + std::to_string(e));
      data.resize(o.size);
      for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 131 + index);
    } else if (o.op != "exists" && o.op != "length") {
      usage("unknown --op");
    }

    std::mt19937_64 random(index * 7919 + 1);
    uint64_t slots = file_size > o.size ? (file_size - o.size) / 4096 + 1 : 1;
    Req::Exists exists(o.file.c_str());
    Req::Length length(o.file.c_str(), false);
    struct Pending {
      uint32_t id;
      Clock::time_point sent;
      bool measured;
    };
    std::vector<Pending> pending;
    bool rewind = false;

    auto send_one = [&]() {
      uint32_t id;
      bool measured = true;
      if (o.op == "pread") {
        Req::Pread record(fd, (random() % slots) * 4096, o.size, false);
        id = client.send_request(Protocol::COMMAND_PREAD, &record);
      } else if (o.op == "read") {
        if (rewind) {
          Req::Seek record(fd, 0);
          id = client.send_request(Protocol::COMMAND_SEEK, &record, nullptr, 0, gid);
          rewind = false;
          measured = false;
        } else {
          Req::Read record(fd, o.size);
          id = client.send_request(Protocol::COMMAND_READ, &record, nullptr, 0, gid);
        }
      } else if (o.op == "append") {
        Req::Append record(fd, o.size, o.sync);
        id = client.send_request(Protocol::COMMAND_APPEND, &record, data.data(), o.size, gid);
        own_written += o.size;
      } else if (o.op == "exists") {
        id = client.send_request(Protocol::COMMAND_EXISTS, &exists);
      } else {
        id = client.send_request(Protocol::COMMAND_LENGTH, &length);
      }
      pending.push_back({id, Clock::now(), measured});
    };

    Test::BrokerResponse response;
    tally.latencies_us.reserve(1 << 20);
    for (int i = 0; i < o.depth; ++i)
      send_one();
    while (!pending.empty()) {
      if (!client.receive(response))
        throw std::runtime_error("connection lost or timed out");
      auto it = std::find_if(pending.begin(), pending.end(),
                             [&](const Pending& p) { return p.id == response.header.id; });
      if (it == pending.end())
        throw std::runtime_error("answer to no pending request");
      if (response.error() != 0)
        throw std::runtime_error("error answer " + std::to_string(response.error()) + ": " +
                                 response.error_text());
      if (it->measured) {
        uint64_t bytes = 0;
        if (o.op == "pread" || o.op == "read") {
          Lib::Response::Parameters::Read result;
          response.decode(result);
          bytes = result.get_amount();
          if (o.op == "read" && bytes < o.size)
            rewind = true;
          if (bytes == 0)
            it->measured = false; // a read at the end of the file
        } else if (o.op == "append") {
          bytes = o.size;
        }
        if (it->measured) {
          tally.latencies_us.push_back(micros_since(it->sent));
          tally.operations++;
          tally.bytes += bytes;
        }
      }
      *it = pending.back();
      pending.pop_back();

      bool more = Clock::now() < deadline;
      if (more && o.op == "append" && own_written >= ROTATE_BYTES) {
        // Drain, then replace the file, so that a long run does not fill the disk.
        if (!pending.empty())
          continue;
        client.close_file(fd);
        client.remove(own);
        if (int32_t e = client.create(own, true, &fd))
          throw std::runtime_error("create answered " + std::to_string(e));
        own_written = 0;
      }
      while (more && static_cast<int>(pending.size()) < o.depth)
        send_one();
    }
    if (o.op == "append") {
      client.close_file(fd);
      client.remove(own);
    }
  } catch (const std::exception& e) {
    tally.failure = e.what();
  }
}

/// One thread of the write() baseline.
void write_loop(const Options& o, int index, Clock::time_point deadline, Tally& tally) {
  std::string path =
      o.dir + "/write-loop-" + std::to_string(getpid()) + "-" + std::to_string(index);
  std::vector<uint8_t> data(o.size);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 131 + index);
  tally.latencies_us.reserve(1 << 20);
  int fd = -1;
  uint64_t written = ROTATE_BYTES;
  while (Clock::now() < deadline) {
    if (written >= ROTATE_BYTES) {
      if (fd >= 0) {
        close(fd);
        unlink(path.c_str());
      }
      fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
      if (fd < 0) {
        tally.failure = "open " + path + ": " + strerror(errno);
        return;
      }
      written = 0;
    }
    auto start = Clock::now();
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        tally.failure = std::string("write: ") + strerror(errno);
        return;
      }
      done += n;
    }
    if (o.sync)
      fdatasync(fd);
    tally.latencies_us.push_back(micros_since(start));
    tally.operations++;
    tally.bytes += data.size();
    written += data.size();
  }
  close(fd);
  unlink(path.c_str());
}

} // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  if (o.op == "write-loop") {
    if (o.dir.empty())
      usage("write-loop needs --dir");
  } else if (!o.port) {
    usage("--port is required");
  }
  if (o.setup)
    return setup(o);
  if (o.op == "hold")
    return hold(o);
  if (o.op.empty())
    usage("--op is required");

  std::vector<Tally> tallies(o.connections);
  std::vector<std::thread> threads;
  auto start = Clock::now();
  auto deadline = start + std::chrono::microseconds(static_cast<int64_t>(o.seconds * 1e6));
  for (int i = 0; i < o.connections; ++i)
    threads.emplace_back([&, i] {
      if (o.op == "write-loop")
        write_loop(o, i, deadline, tallies[i]);
      else
        drive(o, i, deadline, tallies[i]);
    });
  for (auto& t : threads)
    t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  Tally all;
  for (auto& t : tallies) {
    if (!t.failure.empty()) {
      fprintf(stderr, "fsbroker-loadgen: %s\n", t.failure.c_str());
      return 1;
    }
    all.operations += t.operations;
    all.bytes += t.bytes;
    all.latencies_us.insert(all.latencies_us.end(), t.latencies_us.begin(), t.latencies_us.end());
  }
  std::sort(all.latencies_us.begin(), all.latencies_us.end());
  auto percentile = [&](double p) -> double {
    if (all.latencies_us.empty())
      return 0;
    size_t i = static_cast<size_t>(p * (all.latencies_us.size() - 1));
    return all.latencies_us[i];
  };
  // One line: op size connections depth ops/s MB/s p50 p99 p999 (microseconds).
  printf("%s %u %d %d %.0f %.1f %.0f %.0f %.0f\n", o.op.c_str(), o.size, o.connections, o.depth,
         all.operations / elapsed, all.bytes / elapsed / 1e6, percentile(0.5), percentile(0.99),
         percentile(0.999));
  return 0;
}
