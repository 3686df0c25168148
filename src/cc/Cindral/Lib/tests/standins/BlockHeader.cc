// Test stand-in for the generic block header. Layout version 1 is the magic (10 bytes,
// NUL-padded), the data length (i32) and the checksum (i16): 16 bytes. Layout version 0 has the
// same fields followed by two bytes that its user lays out, and counts them in its length: 18.

#include "Cindral/Lib/BlockHeader.h"

#include "Common/Serialization.h"

#include <cstring>

namespace Cindral {

namespace {

const size_t FieldsLength = 16;
const size_t ChecksumOffset = 14;

} // namespace

BlockHeader::BlockHeader(uint16_t version, const char* magic)
    : m_layout_version(version), m_magic{}, m_data_length(0), m_checksum(0) {
  memcpy(m_magic, magic, strnlen(magic, sizeof m_magic));
}

BlockHeader::~BlockHeader() = default;

size_t BlockHeader::encoded_length() {
  return m_layout_version == 0 ? FieldsLength + 2 : FieldsLength;
}

void BlockHeader::encode(uint8_t** bufp) {
  memcpy(*bufp, m_magic, sizeof m_magic);
  *bufp += sizeof m_magic;
  Serialization::encode_i32(bufp, m_data_length);
  Serialization::encode_i16(bufp, 0);
}

void BlockHeader::decode(const uint8_t** bufp, size_t* remainp) {
  for (char& c : m_magic)
    c = static_cast<char>(Serialization::decode_i8(bufp, remainp));
  m_data_length = Serialization::decode_i32(bufp, remainp);
  m_checksum = Serialization::decode_i16(bufp, remainp);
}

void BlockHeader::write_header_checksum(uint8_t* base) {
  uint16_t sum = 0;
  for (size_t i = 0; i < encoded_length(); ++i)
    if (i != ChecksumOffset && i != ChecksumOffset + 1)
      sum = static_cast<uint16_t>(sum * 31 + base[i]);
  m_checksum = sum;
  uint8_t* p = base + ChecksumOffset;
  Serialization::encode_i16(&p, sum);
}

bool BlockHeader::equals(const BlockHeader& other) const {
  return memcmp(m_magic, other.m_magic, sizeof m_magic) == 0 &&
         m_data_length == other.m_data_length;
}

} // namespace Cindral
