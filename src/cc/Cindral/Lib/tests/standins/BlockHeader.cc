// Test stand-in for the generic block header. Layout version 1 is the magic (10 bytes,
// NUL-padded), the data length (i32) and the checksum (i16): 16 bytes. Layout version 0 has the
// same fields followed by two bytes that its user lays out, and counts them in its length: 18.
// The declaration carries no fields, so each header's fields are kept here by its address.

#include "Cindral/Lib/BlockHeader.h"

#include "Common/Serialization.h"

#include <cstring>
#include <map>

namespace Cindral {

namespace {

const size_t FieldsLength = 16;
const size_t ChecksumOffset = 14;

struct Fields {
  uint16_t layout_version;
  char magic[10];
  uint32_t data_length;
  uint16_t checksum;
};

std::map<const BlockHeader*, Fields>& headers() {
  static std::map<const BlockHeader*, Fields> fields;
  return fields;
}

Fields& fields_of(const BlockHeader* header) {
  return headers().at(header);
}

} // namespace

BlockHeader::BlockHeader(uint16_t version, const char* magic) {
  Fields fields{version, {}, 0, 0};
  memcpy(fields.magic, magic, strnlen(magic, sizeof fields.magic));
  headers()[this] = fields;
}

BlockHeader::~BlockHeader() {
  headers().erase(this);
}

size_t BlockHeader::encoded_length() {
  return fields_of(this).layout_version == 0 ? FieldsLength + 2 : FieldsLength;
}

void BlockHeader::encode(uint8_t** bufp) {
  Fields& fields = fields_of(this);
  memcpy(*bufp, fields.magic, sizeof fields.magic);
  *bufp += sizeof fields.magic;
  Serialization::encode_i32(bufp, fields.data_length);
  Serialization::encode_i16(bufp, 0);
}

void BlockHeader::decode(const uint8_t** bufp, size_t* remainp) {
  Fields& fields = fields_of(this);
  for (char& c : fields.magic)
    c = static_cast<char>(Serialization::decode_i8(bufp, remainp));
  fields.data_length = Serialization::decode_i32(bufp, remainp);
  fields.checksum = Serialization::decode_i16(bufp, remainp);
}

void BlockHeader::write_header_checksum(uint8_t* base) {
  uint16_t sum = 0;
  for (size_t i = 0; i < encoded_length(); ++i)
    if (i != ChecksumOffset && i != ChecksumOffset + 1)
      sum = static_cast<uint16_t>(sum * 31 + base[i]);
  fields_of(this).checksum = sum;
  uint8_t* p = base + ChecksumOffset;
  Serialization::encode_i16(&p, sum);
}

bool BlockHeader::equals(const BlockHeader& other) const {
  const Fields& a = fields_of(this);
  const Fields& b = fields_of(&other);
  return memcmp(a.magic, b.magic, sizeof a.magic) == 0 && a.data_length == b.data_length;
}

} // namespace Cindral
