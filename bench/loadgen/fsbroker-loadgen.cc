// fsbroker-loadgen: load generator for the file-system broker, and the references it is
// compared with.
//
// Usage:
//   fsbroker-loadgen --port P --op pread|read|append|exists|length [--size BYTES]
//       [--connections N] [--depth D] [--threads T] [--seconds S] [--sync] [--file PATH]
//       [--read-buffer BYTES] [--rotate BYTES] [--verbose]
//   fsbroker-loadgen --port P --setup [--file PATH] [--file-size BYTES]
//   fsbroker-loadgen --port P --op hold --connections N --files F --broker-pid PID [--file PATH]
//   fsbroker-loadgen --op relay-server --dir DIR [--port P] [--rotate BYTES]
//   fsbroker-loadgen --port P --op relay [--size BYTES] [--connections N] [--depth D] [--sync] ...
//   fsbroker-loadgen --op write-loop --dir DIR [--size BYTES] [--connections N] [--sync]
//
// A load run opens N connections spread over T threads (default min(N, 8)); each thread
// multiplexes its connections with epoll over non-blocking sockets, and every connection keeps D
// requests in flight, pipelined, for S seconds (default 5), then waits for the answers still
// due. Requests are encoded and answers parsed here: the header checksum is verified, the error
// code checked (an error answer ends the run) and the bytes read counted.
//   pread   reads BYTES (default 4096) at random 4 KiB-aligned offsets of the data file;
//   read    reads it sequentially from the start, again and again;
//   append  appends BYTES-byte blocks (fdatasync'ed by the broker with --sync) to a file of the
//           connection's own, replaced every 64 MiB (--rotate);
//   exists, length  ask about the data file.
// Reads and appends carry one request group per connection, so the broker runs them in order.
// The result is one line:
//   op size connections depth ops/s MB/s p50 p99 p999
// with latencies in microseconds from the queueing of a request to the arrival of its answer.
// --verbose adds a line on standard error with the operations, the seconds and the load
// generator's own CPU time.
//
// --setup creates the data file (default /loadgen/data, 256 MiB) through the broker.
//
// hold opens N idle connections and F descriptors of the data file spread over them and reads
// the broker's resident memory before, with the connections and with the files. It raises its
// own descriptor limit to the hard limit, tries again connects that overrun the listen backlog,
// and stops at the first limit it meets, reporting how far it got. Two lines:
//   hold connections files resident-before resident-with-connections resident-with-files (MiB)
//   # the same in words, with the KiB per connection and per file and what stopped it
//
// relay-server is the yardstick for APPEND: it listens on 127.0.0.1:P (any free port without
// --port; it prints "relay-server PORT" once listening), takes each block whole, write()s it to
// a file of the connection's own in DIR and answers with an 8-byte acknowledgement. relay drives
// it like append drives the broker and prints the same line. write-loop is the plain reference:
// N threads write()ing BYTES-byte blocks to files of their own in DIR. relay-server stops on
// SIGTERM or SIGINT, and by itself after --seconds (default one hour for the server).

#include "DataFile.h"
#include "IdleHold.h"
#include "LoadOptions.h"
#include "LoadRun.h"
#include "RelayServer.h"
#include "WriteLoop.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace Cindral::FsBroker::LoadGen;

namespace {

std::atomic<RelayServer*> g_relay{nullptr};

void stop_relay(int) {
  if (RelayServer* server = g_relay.load())
    server->interrupt();
}

int relay_server(const LoadOptions& o) {
  RelayServer server(o.dir, o.port, o.rotate);
  g_relay = &server;
  struct sigaction action {};
  action.sa_handler = stop_relay;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGALRM, &action, nullptr);
  alarm(o.seconds_given ? static_cast<unsigned>(std::max(1.0, o.seconds)) : 3600);
  printf("relay-server %u\n", server.port());
  fflush(stdout);
  server.serve();
  g_relay = nullptr;
  return 0;
}

int hold(const LoadOptions& o) {
  HoldReport r = IdleHold(o).execute();
  printf("hold %lu %lu %.1f %.1f %.1f\n", static_cast<unsigned long>(r.connections),
         static_cast<unsigned long>(r.files), r.resident_before, r.resident_connections,
         r.resident_files);
  auto cost = [](double kib) {
    char text[32];
    if (kib < 0)
      return std::string("-");
    snprintf(text, sizeof text, "%.2f KiB", kib);
    return std::string(text);
  };
  printf("# %lu of %lu idle connections (%s each), %lu of %lu open files (%s each); broker "
         "resident %.1f MiB at the start, %.1f MiB with the connections, %.1f MiB with the "
         "files%s%s\n",
         static_cast<unsigned long>(r.connections),
         static_cast<unsigned long>(r.connections_wanted), cost(r.kib_per_connection()).c_str(),
         static_cast<unsigned long>(r.files), static_cast<unsigned long>(r.files_wanted),
         cost(r.kib_per_file()).c_str(), r.resident_before, r.resident_connections,
         r.resident_files, r.stopped_by.empty() ? "" : "; stopped by ", r.stopped_by.c_str());
  return r.connections > 0 && r.resident_before >= 0 ? 0 : 1;
}

void print(const LoadOptions& o, const LoadResult& r) {
  double seconds = r.seconds > 0 ? r.seconds : 1;
  printf("%s %u %d %d %.0f %.1f %lu %lu %lu\n", o.op.c_str(), o.size, o.connections, o.depth,
         static_cast<double>(r.operations) / seconds, static_cast<double>(r.bytes) / seconds / 1e6,
         static_cast<unsigned long>(r.latencies.percentile(0.5)),
         static_cast<unsigned long>(r.latencies.percentile(0.99)),
         static_cast<unsigned long>(r.latencies.percentile(0.999)));
  if (o.verbose)
    fprintf(stderr, "operations %lu seconds %.3f client-cpu %.3f\n",
            static_cast<unsigned long>(r.operations), r.seconds, r.client_cpu_seconds);
}

} // namespace

int main(int argc, char** argv) {
  try {
    LoadOptions o = LoadOptions::parse(argc - 1, argv + 1);
    if (o.setup) {
      DataFile::write(o);
      return 0;
    }
    if (o.op == "hold")
      return hold(o);
    if (o.op == "relay-server")
      return relay_server(o);
    if (o.op == "write-loop")
      print(o, WriteLoop(o).execute());
    else
      print(o, LoadRun(o).execute());
    return 0;
  } catch (const UsageError& e) {
    fprintf(stderr, "fsbroker-loadgen: %s (the usage is at the top of fsbroker-loadgen.cc)\n",
            e.what());
    return 2;
  } catch (const std::exception& e) {
    fprintf(stderr, "fsbroker-loadgen: %s\n", e.what());
    return 1;
  }
}
