#pragma once

#include "Answer.h"
#include "Clocks.h"
#include "Connection.h"

#include <cstddef>
#include <cstdint>

namespace Cindral::FsBroker::LoadGen {

/// What one connection of a load run sends and how it reads the answers. The run's thread
/// calls prepare() before the clock starts, then refill() whenever answers have come (and once
/// at the start) until the time is up, answered() for every answer, and finish() after the last
/// answer. A workload parses its own protocol's answers.
class Workload : public AnswerParser {
public:
  Workload(size_t read_buffer, uint32_t slots, size_t prefix_bytes)
      : m_connection(read_buffer, slots, prefix_bytes) {}
  virtual ~Workload() = default;

  Connection& connection() { return m_connection; }

  /// Connects and readies the connection (opens files, ...). Throws std::runtime_error.
  virtual void prepare() = 0;

  /// Queues requests up to the workload's depth, stamped @p now; does not write them.
  virtual void refill(uint64_t now) = 0;

  /// Takes the answer to the request of @p slot. Returns whether it counts as an operation of
  /// the measurement, with the bytes it moved in @p bytes.
  virtual bool answered(const Answer& answer, const Connection::Slot& slot, uint64_t& bytes) = 0;

  /// Cleans up after the last answer (closes and removes own files).
  virtual void finish() {}

protected:
  Connection m_connection;
};

} // namespace Cindral::FsBroker::LoadGen
