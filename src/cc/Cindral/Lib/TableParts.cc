/*
 * Converts a table part mask to text and to a one-byte record body.
 */
#include "Cindral/Lib/TableParts.h"

#include "Common/Serialization.h"

namespace Cindral {

String TableParts::to_string() const {
  // Tests equality rather than bits, so 15 falls through and is spelled out as
  // PRIMARY|VALUE_INDEX|QUALIFIER_INDEX.
  if (m_parts == ALL)
    return "ALL";
  String str;
  auto add = [&str](const char* name) {
    if (!str.empty())
      str += "|";
    str += name;
  };
  if (m_parts & PRIMARY)
    add("PRIMARY");
  if (m_parts & VALUE_INDEX)
    add("VALUE_INDEX");
  if (m_parts & QUALIFIER_INDEX)
    add("QUALIFIER_INDEX");
  return str;
}

uint8_t TableParts::encoding_version() const {
  return 1;
}

size_t TableParts::encoded_length_internal() const {
  return 1;
}

void TableParts::encode_internal(uint8_t** bufp) const {
  Serialization::encode_i8(bufp, m_parts);
}

void TableParts::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  // The byte is kept as read, so bits outside ALL survive a round trip.
  m_parts = Serialization::decode_i8(bufp, remainp);
}

} // namespace Cindral
