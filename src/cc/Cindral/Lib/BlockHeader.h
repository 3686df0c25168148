#pragma once

#include <cstddef>
#include <cstdint>

namespace Cindral {

/// Generic header written in front of each block of a block-structured file.
///
/// The header record itself belongs to the database's block layer and is linked in from there;
/// this declaration carries the interface the block headers built on it use, nothing more (its
/// fields, magic handling and checksum are the block layer's). A program linking such a header
/// must supply every member function declared here, and the headers built on it are compiled
/// against the block layer's own declaration.
class BlockHeader {
public:
  /// Prepares a header of generic layout @p version whose magic is the text at @p magic.
  BlockHeader(uint16_t version, const char* magic);

  virtual ~BlockHeader();

  /// Number of bytes encode() writes.
  virtual size_t encoded_length();

  /// Writes the generic fields at *bufp and advances the cursor past them.
  virtual void encode(uint8_t** bufp);

  /// Reads the generic fields at *bufp, advancing the cursor and reducing *remainp.
  virtual void decode(const uint8_t** bufp, size_t* remainp);

  /// Computes the checksum over the header beginning at @p base and stores it in that header.
  /// Called once the cursor stands at the header's end.
  void write_header_checksum(uint8_t* base);

  /// Whether @p other holds the same generic fields.
  bool equals(const BlockHeader& other) const;
};

} // namespace Cindral
