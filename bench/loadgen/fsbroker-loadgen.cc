// fsbroker-loadgen: load generator for the file-system broker, and the references it is
// compared with.
//
// fsbroker-loadgen --help prints how to use it (the text is LoadOptions::usage()).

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

// The signal handler can reach the server only through a global; null while no relay is being
// served.
std::atomic<RelayServer*> g_relay{nullptr};

void stop_relay(int) {
  if (RelayServer* server = g_relay.load())
    server->interrupt();
}

int relay_server(const LoadOptions& o) {
  RelayServer server(o.dir, o.port, o.rotate);
  // Set before the handlers are installed, so that the first signal already finds the server.
  g_relay = &server;
  struct sigaction action {};
  action.sa_handler = stop_relay;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGALRM, &action, nullptr);
  // alarm() takes whole seconds and 0 would set no alarm, hence at least 1; 2.9 becomes 2. Without
  // a given time the server ends after an hour. SIGALRM takes the same way out as SIGTERM and
  // SIGINT.
  alarm(o.seconds_given ? static_cast<unsigned>(std::max(1.0, o.seconds)) : 3600);
  printf("relay-server %u\n", server.port());
  // Into a pipe stdout is buffered, and serve() blocks, so a waiting script would not see the port
  // without the flush. The socket is already listening by now.
  fflush(stdout);
  server.serve();
  // Cleared while the server still exists; the handlers stay installed and a later signal finds
  // null.
  g_relay = nullptr;
  return 0;
}

int hold(const LoadOptions& o) {
  HoldReport r = IdleHold(o).execute();
  // The first line has bare figures for scripts, the second, behind a #, the same result for
  // people.
  printf("hold %lu %lu %.1f %.1f %.1f\n", static_cast<unsigned long>(r.connections),
         static_cast<unsigned long>(r.files), r.resident_before, r.resident_connections,
         r.resident_files);
  auto cost = [](double kib) {
    char text[32];
    // A negative figure is printed as a dash.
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
  // Succeeds only when at least one connection was held and the starting memory figure is not
  // negative.
  return r.connections > 0 && r.resident_before >= 0 ? 0 : 1;
}

void print(const LoadOptions& o, const LoadResult& r) {
  // Avoids dividing by zero when no time was measured.
  double seconds = r.seconds > 0 ? r.seconds : 1;
  // Operations and megabytes (1e6 bytes) per second, then latencies, which were recorded in
  // microseconds. 50000 operations of 4096 bytes in 2 seconds print as 25000 and 102.4.
  printf("%s %u %d %d %.0f %.1f %lu %lu %lu\n", o.op.c_str(), o.size, o.connections, o.depth,
         static_cast<double>(r.operations) / seconds, static_cast<double>(r.bytes) / seconds / 1e6,
         static_cast<unsigned long>(r.latencies.percentile(0.5)),
         static_cast<unsigned long>(r.latencies.percentile(0.99)),
         static_cast<unsigned long>(r.latencies.percentile(0.999)));
  // Goes to stderr, so that stdout keeps its single result line.
  if (o.verbose)
    fprintf(stderr, "operations %lu seconds %.3f client-cpu %.3f\n",
            static_cast<unsigned long>(r.operations), r.seconds, r.client_cpu_seconds);
}

} // namespace

int main(int argc, char** argv) {
  try {
    LoadOptions o = LoadOptions::parse(argc - 1, argv + 1);
    if (o.help) {
      fputs(LoadOptions::usage(), stdout);
      return 0;
    }
    if (o.setup) {
      DataFile::write(o);
      printf("setup: made %s, %llu bytes, through the broker on port %u\n", o.file.c_str(),
             static_cast<unsigned long long>(o.file_size), static_cast<unsigned>(o.port));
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
    fprintf(stderr, "fsbroker-loadgen: %s (fsbroker-loadgen --help prints the usage)\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    fprintf(stderr, "fsbroker-loadgen: %s\n", e.what());
    return 1;
  }
}
