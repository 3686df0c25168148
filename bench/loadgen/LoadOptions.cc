/*
 * Turns the command line into a LoadOptions and refuses what cannot work. parse() starts from the
 * defaults in the struct and goes through the arguments once, so an option given twice keeps its
 * last value. number() checks single values as they are read; rules that depend on the chosen
 * operation are checked after the loop, when the order of the options no longer matters. Errors
 * are thrown as UsageError.
 */
#include "LoadOptions.h"

#include <algorithm>
#include <set>

namespace Cindral::FsBroker::LoadGen {

namespace {

// The names --op accepts. A new operation must be added here as well as to usage(), or parse()
// refuses it.
const std::set<std::string> OPS = {"pread", "read", "append",     "exists",      "length",
                                   "relay", "hold", "write-loop", "relay-server"};

// Takes the whole text as one decimal number from 0 to max. stoull stops at the first character
// that is no digit, so "12x" is caught by comparing the length used with the text's. It also
// accepts a minus sign and wraps the value, hence the test of the first character. Empty text
// makes it throw, which leaves used at 0.
uint64_t number(const std::string& option, const std::string& text, uint64_t max) {
  size_t used = 0;
  uint64_t value = 0;
  try {
    value = std::stoull(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || text[0] == '-' || value > max)
    throw UsageError("bad value of " + option + ": " + text);
  return value;
}

} // namespace

// The defaults named in this text are the initial values in LoadOptions and the 8 in
// thread_count(); they must be changed together.
const char* LoadOptions::usage() {
  return R"(Usage:
  fsbroker-loadgen --port P --op pread|read|append|exists|length [--size BYTES]
      [--connections N] [--depth D] [--threads T] [--seconds S] [--sync] [--file PATH]
      [--read-buffer BYTES] [--rotate BYTES] [--verbose]
  fsbroker-loadgen --port P --setup [--file PATH] [--file-size BYTES]
  fsbroker-loadgen --port P --op hold --connections N --files F --broker-pid PID [--file PATH]
  fsbroker-loadgen --op relay-server --dir DIR [--port P] [--rotate BYTES]
  fsbroker-loadgen --port P --op relay [--size BYTES] [--connections N] [--depth D] [--sync] ...
  fsbroker-loadgen --op write-loop --dir DIR [--size BYTES] [--connections N] [--sync]
  fsbroker-loadgen --help

A load run opens N connections spread over T threads (default min(N, 8)); each thread
multiplexes its connections with epoll over non-blocking sockets, and every connection keeps D
requests in flight, pipelined, for S seconds (default 5), then waits for the answers still
due. Requests are encoded and answers parsed by the program: the header checksum is verified, the
error code checked (an error answer ends the run) and the bytes read counted.
  pread   reads BYTES (default 4096) at random 4 KiB-aligned offsets of the data file;
  read    reads it sequentially from the start, again and again;
  append  appends BYTES-byte blocks (fdatasync'ed by the broker with --sync) to a file of the
          connection's own, replaced every 64 MiB (--rotate);
  exists, length  ask about the data file.
Reads and appends carry one request group per connection, so the broker runs them in order.
The result is one line:
  op size connections depth ops/s MB/s p50 p99 p999
with latencies in microseconds from the queueing of a request to the arrival of its answer.
--verbose adds a line on standard error with the operations, the seconds and the load
generator's own CPU time.

--setup creates the data file (default /loadgen/data, 256 MiB) through the broker and says what it
made.

hold opens N idle connections and F descriptors of the data file spread over them and reads
the broker's resident memory before, with the connections and with the files. It raises its
own descriptor limit to the hard limit, tries again connects that overrun the listen backlog,
and stops at the first limit it meets, reporting how far it got. Two lines:
  hold connections files resident-before resident-with-connections resident-with-files (MiB)
  # the same in words, with the KiB per connection and per file and what stopped it

relay-server is the yardstick for APPEND: it listens on 127.0.0.1:P (any free port without
--port; it prints "relay-server PORT" once listening), takes each block whole, write()s it to
a file of the connection's own in DIR and answers with an 8-byte acknowledgement. relay drives
it like append drives the broker and prints the same line. write-loop is the plain reference:
N threads write()ing BYTES-byte blocks to files of their own in DIR. relay-server stops on
SIGTERM or SIGINT, and by itself after --seconds (default one hour for the server).
)";
}

LoadOptions LoadOptions::parse(int argc, const char* const* argv) {
  LoadOptions o;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    // Steps i on to the value, so the loop does not take it for an option. Whatever comes next is
    // the value, even if it begins with dashes.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc)
        throw UsageError("missing value of " + arg);
      return argv[++i];
    };
    // Returns before the checks below, so --help needs no --op or --port. Options ahead of it have
    // already been parsed, and a bad one among them still throws.
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      return o;
    }
    // The maximum passed to number() also keeps each cast to a narrower type from losing bits, as
    // 65535 does for the 16-bit port.
    if (arg == "--port")
      o.port = static_cast<uint16_t>(number(arg, value(), 65535));
    else if (arg == "--op")
      o.op = value();
    else if (arg == "--size")
      o.size = static_cast<uint32_t>(number(arg, value(), 1u << 30));
    else if (arg == "--connections")
      o.connections = static_cast<int>(number(arg, value(), 1000000));
    else if (arg == "--depth")
      o.depth = static_cast<int>(number(arg, value(), 4096));
    else if (arg == "--threads")
      o.threads = static_cast<int>(number(arg, value(), 1024));
    else if (arg == "--seconds") {
      std::string text = value();
      try {
        o.seconds = std::stod(text);
      } catch (const std::exception&) {
        o.seconds = -1;
      }
      // Written as a negation so that NaN, which stod accepts, is refused along with zero and
      // negative values.
      if (!(o.seconds > 0))
        throw UsageError("bad value of --seconds: " + text);
      o.seconds_given = true;
    } else if (arg == "--sync")
      o.sync = true;
    else if (arg == "--setup")
      o.setup = true;
    else if (arg == "--verbose")
      o.verbose = true;
    else if (arg == "--file")
      o.file = value();
    else if (arg == "--file-size")
      o.file_size = number(arg, value(), UINT64_MAX);
    else if (arg == "--dir")
      o.dir = value();
    else if (arg == "--files")
      o.files = number(arg, value(), UINT64_MAX);
    else if (arg == "--broker-pid")
      o.broker_pid = static_cast<long>(number(arg, value(), INT32_MAX));
    else if (arg == "--read-buffer")
      o.read_buffer = static_cast<uint32_t>(number(arg, value(), 1u << 30));
    else if (arg == "--rotate")
      o.rotate = number(arg, value(), UINT64_MAX);
    else
      throw UsageError("unknown option " + arg);
  }
  // With --setup no operation is needed, and one that is given is not looked up.
  if (!o.setup) {
    if (o.op.empty())
      throw UsageError("--op is required");
    if (!OPS.count(o.op))
      throw UsageError("unknown --op " + o.op);
  }
  // number() lets 0 through, so it is refused here. For --threads 0 is valid and means the
  // default.
  if (o.connections < 1 || o.depth < 1)
    throw UsageError("connections and depth must be at least 1");
  // An answer, apart from its data bytes, has to fit this buffer, or Connection::next_answer()
  // throws.
  if (o.read_buffer < 64 * 1024)
    throw UsageError("--read-buffer must be at least 65536");
  // The length of the path goes into the room set aside for each request slot.
  if (o.file.size() > 1024)
    throw UsageError("--file is too long");
  // These two write to files in --dir and need no broker, so they can do without a port.
  bool local = o.op == "write-loop" || o.op == "relay-server";
  if (!local && !o.port)
    throw UsageError("--port is required");
  if (local && o.dir.empty())
    throw UsageError(o.op + " needs --dir");
  // The broker's resident memory is read from /proc by this process id.
  if (o.op == "hold" && o.broker_pid <= 0)
    throw UsageError("hold needs --broker-pid");
  return o;
}

// No more threads than connections, so that each has one to serve: 3 connections give 3 threads
// and 100 give 8, while --threads 16 gives 16 for 100 connections but 4 for 4.
int LoadOptions::thread_count() const {
  return threads > 0 ? std::min(threads, connections) : std::min(connections, 8);
}

} // namespace Cindral::FsBroker::LoadGen
