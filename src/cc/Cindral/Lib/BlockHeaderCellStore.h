#pragma once

#include "Cindral/Lib/BlockHeader.h"

#include <cstddef>
#include <cstdint>

namespace Cindral {

/// Header written in front of each block of a cell store.
///
/// Extends the generic block header with a version of its own, which selects the generic
/// header's layout version and, for version 0, two bytes of layout that follow the generic
/// fields. Those two bytes are skipped, never written or interpreted.
class BlockHeaderCellStore : public BlockHeader {
public:
  /// Newest cell-store header version.
  static constexpr uint16_t LatestVersion = 1;

  /// Prepares a header of cell-store version @p version (0 or 1) with the given magic. A version
  /// above LatestVersion is a programming error and aborts the process.
  BlockHeaderCellStore(uint16_t version, const char* magic);

  ~BlockHeaderCellStore() override;

  size_t encoded_length() override;

  /// Writes the generic fields, skips the version-0 trailing bytes, then stores the checksum
  /// over the header as encoded.
  void encode(uint8_t** bufp) override;

  /// Reads the generic fields and skips the version-0 trailing bytes. The layout is the one of
  /// the version this header was constructed with; it is not learnt from the input.
  void decode(const uint8_t** bufp, size_t* remainp) override;

  /// Whether @p other holds the same generic fields and the same cell-store version.
  bool equals(const BlockHeaderCellStore& other) const;

private:
  /// Cell-store header version, 0 or 1.
  uint16_t m_version;
};

} // namespace Cindral
