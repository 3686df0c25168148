#pragma once

#include "Common/ReferenceCount.h"

#include <cstddef>
#include <cstdint>

namespace Cindral {

/// The base of statistics records: a record kind and a list of groups, each
/// framed on the wire by its id and body length so that a reader can skip
/// groups it does not know.
///
/// Wire form: the record id (one byte), the group count (one byte), then
/// per group its id (one byte), its body length L (16 bits, little-endian)
/// and L bytes of body.
class StatsSerializable : public ReferenceCount {
public:
  /// The number of group slots.
  static constexpr size_t MAX_GROUPS = 32;

  /// `group_count` must be below MAX_GROUPS; the derived record fills the
  /// group ids.
  StatsSerializable(uint16_t id, uint8_t group_count);

  /// Copies the id and the groups (the reference count is not copied).
  StatsSerializable(const StatsSerializable& other);
  StatsSerializable& operator=(const StatsSerializable& other);

  ~StatsSerializable() override {}

  /// The bytes encode() writes. Throws BAD_VALUE when a group body is too
  /// long for its 16-bit length.
  size_t encoded_length() const;

  /// Writes the record at `*bufp` and advances it. Throws BAD_VALUE when a
  /// group body is too long for its 16-bit length.
  void encode(uint8_t** bufp) const;

  /// Reads a record from another process: the groups the record knows are
  /// read, each within its declared length; others are skipped and not
  /// kept. Throws PROTOCOL_ERROR when the record id differs or the group
  /// count exceeds the slots, SERIALIZATION_INPUT_OVERRUN on short input,
  /// and the errors of the groups' fields.
  void decode(const uint8_t** bufp, size_t* remainp);

  /// Same id and the same groups in the same order.
  bool operator==(const StatsSerializable& other) const;

  /// The body length of group `group`.
  virtual size_t encoded_length_group(int group) const = 0;

  /// Writes the body of group `group` at `*bufp` and advances it.
  virtual void encode_group(int group, uint8_t** bufp) const = 0;

  /// Reads the body of group `group`, `len` bytes long, from the cursor;
  /// `*remainp` counts the body's bytes only. Returns false, having read
  /// nothing, for a group the record does not know.
  virtual bool decode_group(int group, uint16_t len, const uint8_t** bufp, size_t* remainp) = 0;

  uint16_t id;
  uint8_t group_count;
  uint8_t group_ids[MAX_GROUPS];

protected:
  /// Appends a group id; expects a free slot.
  void add_group(uint8_t group);
};

} // namespace Cindral
