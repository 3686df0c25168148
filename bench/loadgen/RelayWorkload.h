#pragma once

#include "LoadOptions.h"
#include "Workload.h"

#include <cstdint>
#include <vector>

namespace Cindral::FsBroker::LoadGen {

/// One connection to the relay server (RelayServer): appends of the same sizes and depth as the
/// broker's APPEND, each block sent whole behind an 8-byte header and answered with an 8-byte
/// acknowledgement.
class RelayWorkload final : public Workload {
public:
  /// Bytes of a block's header and of an acknowledgement: the little-endian request id, then
  /// the block's length (with SYNC_FLAG when the block is to be synced).
  static constexpr size_t HEADER = 8;
  static constexpr uint32_t SYNC_FLAG = 0x80000000u;
  /// Largest block.
  static constexpr uint32_t MAX_BLOCK = 1u << 30;

  /// @p data is the block to send; it must outlive the workload.
  RelayWorkload(const LoadOptions& options, const std::vector<uint8_t>& data);

  void prepare() override;
  void refill(uint64_t now) override;
  bool answered(const Answer& answer, const Connection::Slot& slot, uint64_t& bytes) override;
  size_t parse(const uint8_t* bytes, size_t size, Answer& answer) override;

private:
  const LoadOptions& m_options;
  const std::vector<uint8_t>& m_data;
};

} // namespace Cindral::FsBroker::LoadGen
