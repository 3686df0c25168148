#pragma once

#include "BrokerSession.h"
#include "LoadOptions.h"
#include "Workload.h"

#include "FsBroker/Lib/Request/Parameters/Exists.h"
#include "FsBroker/Lib/Request/Parameters/Length.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Cindral::FsBroker::LoadGen {

/// One connection to the broker running one operation: pread (the data file at random 4 KiB
/// aligned offsets), read (the data file from the start, again and again: a SEEK to 0 after a
/// short read), append (to a file of the connection's own, replaced every `rotate` bytes),
/// exists or length (of the data file). Reads and appends carry the connection's own request
/// group, so that the broker runs them in order.
class BrokerWorkload final : public Workload {
public:
  /// @p data is the block that appends send; it must outlive the workload.
  BrokerWorkload(const LoadOptions& options, int index, const std::vector<uint8_t>& data);

  void prepare() override;
  void refill(uint64_t now) override;
  bool answered(const Answer& answer, const Connection::Slot& slot, uint64_t& bytes) override;
  void finish() override;
  size_t parse(const uint8_t* bytes, size_t size, Answer& answer) override {
    return m_session.codec().parse(bytes, size, answer);
  }

private:
  enum Tag : uint32_t { MEASURED, SEEK, CLOSE, CREATE };
  enum class Op { PREAD, READ, APPEND, EXISTS, LENGTH };

  static Op op_of(const std::string& name);
  uint64_t next_random();
  bool reads() const { return m_op == Op::PREAD || m_op == Op::READ; }

  const LoadOptions& m_options;
  Op m_op;
  BrokerSession m_session;
  const std::vector<uint8_t>& m_data;
  uint32_t m_gid;
  std::string m_own;
  int32_t m_fd = -1;
  uint64_t m_slots = 1;
  uint64_t m_random;
  bool m_rewind = false;
  /// Bytes appended to the own file since it was created.
  uint64_t m_written = 0;
  /// The own file is being replaced: appends wait for the CREATE's answer.
  bool m_replacing = false;
  Lib::Request::Parameters::Exists m_exists;
  Lib::Request::Parameters::Length m_length;
};

} // namespace Cindral::FsBroker::LoadGen
