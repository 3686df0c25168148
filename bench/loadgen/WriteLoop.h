#pragma once

#include "LoadOptions.h"
#include "LoadRun.h"

namespace Cindral::FsBroker::LoadGen {

/// The plain reference for appends: `connections` threads, each write()ing `size`-byte blocks
/// to a file of its own in `dir` (fdatasync after each with `sync`) for `seconds`, the file
/// replaced every `rotate` bytes.
class WriteLoop {
public:
  explicit WriteLoop(const LoadOptions& options) : m_options(options) {}

  /// Throws std::runtime_error when a file cannot be written.
  LoadResult execute();

private:
  const LoadOptions& m_options;
};

} // namespace Cindral::FsBroker::LoadGen
