#include "Cindral/Lib/BlockHeaderCellStore.h"

#include "Common/Error.h"
#include "Common/Exception.h"

namespace Cindral {

namespace {

/// Generic header version used by each cell-store header version.
const uint16_t BaseVersions[] = {0, 1};

/// Bytes each cell-store header version adds to the generic header's encoded length. The
/// version-0 trailing bytes are counted by the generic version-0 length itself.
const size_t EncodedLengths[] = {0, 0};

/// Bytes that follow the generic fields in a version-0 header.
const size_t Version0TrailerLength = 2;

uint16_t base_version(uint16_t version) {
  const uint16_t LatestVersion = BlockHeaderCellStore::LatestVersion;
  CINDRAL_EXPECT(version <= LatestVersion);
  return BaseVersions[version];
}

} // namespace

BlockHeaderCellStore::BlockHeaderCellStore(uint16_t version, const char* magic)
    : BlockHeader(base_version(version), magic), m_version(version) {}

BlockHeaderCellStore::~BlockHeaderCellStore() = default;

size_t BlockHeaderCellStore::encoded_length() {
  return BlockHeader::encoded_length() + EncodedLengths[m_version];
}

void BlockHeaderCellStore::encode(uint8_t** bufp) {
  uint8_t* base = *bufp;
  BlockHeader::encode(bufp);
  if (m_version == 0)
    *bufp += Version0TrailerLength;
  write_header_checksum(base);
}

void BlockHeaderCellStore::decode(const uint8_t** bufp, size_t* remainp) {
  BlockHeader::decode(bufp, remainp);
  if (m_version == 0) {
    if (*remainp < Version0TrailerLength)
      CINDRAL_THROWF(Error::SERIALIZATION_INPUT_OVERRUN, "Need %lu bytes but only %lu remain",
                     static_cast<unsigned long>(Version0TrailerLength),
                     static_cast<unsigned long>(*remainp));
    *bufp += Version0TrailerLength;
    *remainp -= Version0TrailerLength;
  }
}

bool BlockHeaderCellStore::equals(const BlockHeaderCellStore& other) const {
  return BlockHeader::equals(other) && other.m_version == m_version;
}

} // namespace Cindral
