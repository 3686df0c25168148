#pragma once

#include "Common/Serializable.h"
#include "Common/String.h"

#include <cstddef>
#include <cstdint>

namespace Cindral {

/// Bit mask naming which parts of a table (primary table, value index, qualifier index) an
/// operation concerns.
class TableParts : public Serializable {
public:
  /// Table part bits.
  enum { PRIMARY = 0x01, VALUE_INDEX = 0x02, QUALIFIER_INDEX = 0x04, ALL = 0x07 };

  /// Concerns the parts set in @p parts.
  explicit TableParts(uint8_t parts = ALL) : m_parts(parts) {}

  /// The mask of table parts.
  uint8_t parts() const { return m_parts; }

  /// "ALL" for exactly the three parts, otherwise the names of the parts set, joined with "|"
  /// (empty when none is set). Other bits are ignored.
  String to_string() const;

  uint8_t encoding_version() const override;
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

private:
  /// Bit mask of table parts.
  uint8_t m_parts;
};

} // namespace Cindral
