#include "LoadOptions.h"

#include <algorithm>
#include <set>

namespace Cindral::FsBroker::LoadGen {

namespace {

const std::set<std::string> OPS = {"pread", "read", "append",     "exists",      "length",
                                   "relay", "hold", "write-loop", "relay-server"};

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

LoadOptions LoadOptions::parse(int argc, const char* const* argv) {
  LoadOptions o;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc)
        throw UsageError("missing value of " + arg);
      return argv[++i];
    };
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
  if (!o.setup) {
    if (o.op.empty())
      throw UsageError("--op is required");
    if (!OPS.count(o.op))
      throw UsageError("unknown --op " + o.op);
  }
  if (o.connections < 1 || o.depth < 1)
    throw UsageError("connections and depth must be at least 1");
  if (o.read_buffer < 64 * 1024)
    throw UsageError("--read-buffer must be at least 65536");
  if (o.file.size() > 1024)
    throw UsageError("--file is too long");
  bool local = o.op == "write-loop" || o.op == "relay-server";
  if (!local && !o.port)
    throw UsageError("--port is required");
  if (local && o.dir.empty())
    throw UsageError(o.op + " needs --dir");
  if (o.op == "hold" && o.broker_pid <= 0)
    throw UsageError("hold needs --broker-pid");
  return o;
}

int LoadOptions::thread_count() const {
  return threads > 0 ? std::min(threads, connections) : std::min(connections, 8);
}

} // namespace Cindral::FsBroker::LoadGen
