#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Cindral::FsBroker::LoadGen {

/// A command line the load generator cannot work with.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// The load generator's settings, from its command line (see usage()).
struct LoadOptions {
  /// Parses the arguments after the program name. Throws UsageError. A request for help stops
  /// the parsing, and the other arguments are not checked.
  static LoadOptions parse(int argc, const char* const* argv);

  /// How to use the program: what --help prints.
  static const char* usage();

  /// The client threads to use: --threads, else min(connections, 8).
  int thread_count() const;

  uint16_t port = 0;
  std::string op;
  uint32_t size = 4096;
  int connections = 1;
  int depth = 1;
  int threads = 0;
  double seconds = 5;
  /// --seconds was given (the relay server's lifetime is an hour otherwise).
  bool seconds_given = false;
  bool sync = false;
  bool setup = false;
  /// --help (or -h) was given.
  bool help = false;
  bool verbose = false;
  std::string file = "/loadgen/data";
  uint64_t file_size = 256ull << 20;
  std::string dir;
  uint64_t files = 0;
  long broker_pid = 0;
  /// Receive buffer of each connection.
  uint32_t read_buffer = 64 * 1024;
  /// An appended-to file is replaced after this many bytes, so that long runs do not fill the
  /// disk.
  uint64_t rotate = 64ull << 20;
};

} // namespace Cindral::FsBroker::LoadGen
