#pragma once

#include "LoadOptions.h"

#include <cstdint>
#include <string>

namespace Cindral::FsBroker::LoadGen {

/// What IdleHold reached and what it cost the broker.
struct HoldReport {
  uint64_t connections_wanted = 0;
  uint64_t connections = 0;
  uint64_t files_wanted = 0;
  uint64_t files = 0;
  /// The broker's resident memory in MiB: at the start, with the connections, with the files
  /// too (-1 when it cannot be read).
  double resident_before = -1;
  double resident_connections = -1;
  double resident_files = -1;
  /// Why fewer than wanted were reached; empty when all were.
  std::string stopped_by;

  /// KiB of resident memory per connection and per open file; negative when nothing was
  /// reached to divide by.
  double kib_per_connection() const;
  double kib_per_file() const;
};

/// Holds `connections` idle connections to the broker and `files` open descriptors of the data
/// file spread over them, and reads the broker's resident memory before, with the connections
/// and with the files. It raises its own descriptor limit to the hard limit first, tries again
/// connects that overrun the listen backlog, counts a connection only once the broker has
/// answered on it, and stops at the first limit it meets (its own descriptors, a connect that
/// keeps failing, an OPEN answered with an error), reporting how far it got.
class IdleHold {
public:
  explicit IdleHold(const LoadOptions& options) : m_options(options) {}

  HoldReport execute();

private:
  const LoadOptions& m_options;
};

} // namespace Cindral::FsBroker::LoadGen
