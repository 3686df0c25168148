#pragma once

#include "LoadOptions.h"

namespace Cindral::FsBroker::LoadGen {

/// The file that reads are measured on.
class DataFile {
public:
  /// Creates `file` through the broker (its directory too), `file_size` bytes of a
  /// pseudo-random pattern written in 1 MiB appends. Throws std::runtime_error.
  static void write(const LoadOptions& options);
};

} // namespace Cindral::FsBroker::LoadGen
