/*
 * Frames the groups of a statistics record and leaves the bodies to the derived class. The id list
 * drives everything: measuring and encoding walk it in order and call the group methods for each
 * id, while decoding rebuilds it from the input. A caller sizes its buffer with encoded_length()
 * before encode(), and the record must not change in between.
 */
#include "Common/StatsSerializable.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Serialization.h"

#include <cstring>

namespace Cindral {

namespace {

constexpr size_t max_group_length = 65535;

} // namespace

StatsSerializable::StatsSerializable(uint16_t id, uint8_t group_count)
    : id(id), group_count(group_count) {
  CINDRAL_EXPECT(group_count < sizeof(group_ids));
  memset(group_ids, 0, sizeof(group_ids));
}

StatsSerializable::StatsSerializable(const StatsSerializable& other)
    : ReferenceCount(), id(other.id), group_count(other.group_count) {
  memcpy(group_ids, other.group_ids, sizeof(group_ids));
}

StatsSerializable& StatsSerializable::operator=(const StatsSerializable& other) {
  // The reference count is left alone, because existing intrusive pointers still refer to this
  // object.
  id = other.id;
  group_count = other.group_count;
  memcpy(group_ids, other.group_ids, sizeof(group_ids));
  return *this;
}

void StatsSerializable::add_group(uint8_t group) {
  CINDRAL_EXPECT(group_count < sizeof(group_ids));
  group_ids[group_count++] = group;
}

size_t StatsSerializable::encoded_length() const {
  size_t length = 2;
  for (int i = 0; i < group_count; ++i) {
    size_t body = encoded_length_group(group_ids[i]);
    if (body > max_group_length)
      CINDRAL_THROWF(Error::BAD_VALUE, "Statistics group %d needs %lu bytes, at most %lu fit",
                     (int)group_ids[i], (unsigned long)body, (unsigned long)max_group_length);
    // Three bytes of frame per group, one for the id and two for the length: bodies of 10 and 20
    // bytes give 2 + 13 + 23 = 38.
    length += 3 + body;
  }
  return length;
}

void StatsSerializable::encode(uint8_t** bufp) const {
  *(*bufp)++ = (uint8_t)id;
  *(*bufp)++ = group_count;
  for (int i = 0; i < group_count; ++i) {
    *(*bufp)++ = group_ids[i];
    // The body's length is known only once it is written, so two bytes are held back here and
    // filled in through lenp afterwards.
    uint8_t* lenp = *bufp;
    *bufp += 2;
    uint8_t* body = *bufp;
    encode_group(group_ids[i], bufp);
    size_t written = *bufp - body;
    if (written > max_group_length)
      CINDRAL_THROWF(Error::BAD_VALUE, "Statistics group %d needs %lu bytes, at most %lu fit",
                     (int)group_ids[i], (unsigned long)written, (unsigned long)max_group_length);
    Serialization::encode_i16(&lenp, (uint16_t)written);
  }
}

void StatsSerializable::decode(const uint8_t** bufp, size_t* remainp) {
  uint8_t record_id = Serialization::decode_i8(bufp, remainp);
  if (record_id != (uint8_t)id)
    CINDRAL_THROWF(Error::PROTOCOL_ERROR, "Statistics record id %u where %u was expected",
                   (unsigned)record_id, (unsigned)(uint8_t)id);
  uint8_t count = Serialization::decode_i8(bufp, remainp);
  if (count > sizeof(group_ids))
    CINDRAL_THROWF(Error::PROTOCOL_ERROR, "Statistics record of %u groups, at most %lu fit",
                   (unsigned)count, (unsigned long)sizeof(group_ids));
  // The old list is dropped first; count is at most the number of slots, so the appends below
  // cannot run past the array.
  group_count = 0;
  for (unsigned i = 0; i < count; ++i) {
    uint8_t group = Serialization::decode_i8(bufp, remainp);
    uint16_t len = Serialization::decode_i16(bufp, remainp);
    if (*remainp < len)
      Serialization::throw_overrun(len, *remainp, __LINE__, __PRETTY_FUNCTION__, __FILE__);
    // The body is read within its own length, and the cursor moves to its
    // end whatever the body's fields took.
    const uint8_t* body = *bufp;
    size_t body_remain = len;
    // Only accepted groups are listed, so five groups with two unknown ones leave group_count at
    // 3.
    if (decode_group(group, len, &body, &body_remain))
      group_ids[group_count++] = group;
    *bufp += len;
    *remainp -= len;
  }
}

bool StatsSerializable::operator==(const StatsSerializable& other) const {
  // Only the ids in use are compared, since slots past group_count may hold leftovers from an
  // earlier, longer list.
  return id == other.id && group_count == other.group_count &&
         memcmp(group_ids, other.group_ids, group_count) == 0;
}

} // namespace Cindral
