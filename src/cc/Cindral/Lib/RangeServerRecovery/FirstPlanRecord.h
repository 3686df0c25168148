#pragma once

#include "Common/Serializable.h"

#include <cstddef>
#include <cstdint>

namespace Cindral::Lib::RangeServerRecovery {

/// First nested record of a recovery plan.
///
/// The record belongs to the database's recovery code and is linked in from there; this
/// declaration carries what the plan needs of it: a versioned record. A program linking the
/// plan must supply the four member functions declared here.
class FirstPlanRecord : public Serializable {
public:
  uint8_t encoding_version() const override;
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;
};

} // namespace Cindral::Lib::RangeServerRecovery
