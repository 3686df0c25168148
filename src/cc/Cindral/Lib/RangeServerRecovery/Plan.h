#pragma once

#include "Cindral/Lib/RangeServerRecovery/FirstPlanRecord.h"
#include "Cindral/Lib/RangeServerRecovery/SecondPlanRecord.h"
#include "Common/Serializable.h"

#include <cstddef>
#include <cstdint>

namespace Cindral::Lib::RangeServerRecovery {

/// Plan for recovering a failed range server: the plan's type and two nested records, each of
/// which travels in its own versioned envelope inside the plan's body.
class Plan : public Serializable {
public:
  explicit Plan(int32_t type = 0) : m_type(type) {}

  /// The plan's type.
  int32_t type() const { return m_type; }

  FirstPlanRecord& first_record() { return m_first_record; }
  const FirstPlanRecord& first_record() const { return m_first_record; }

  SecondPlanRecord& second_record() { return m_second_record; }
  const SecondPlanRecord& second_record() const { return m_second_record; }

  uint8_t encoding_version() const override;
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

private:
  /// The plan's type.
  int32_t m_type;

  /// First nested record.
  FirstPlanRecord m_first_record;

  /// Second nested record.
  SecondPlanRecord m_second_record;
};

} // namespace Cindral::Lib::RangeServerRecovery
