#pragma once

#include <cstddef>
#include <cstdint>

namespace Cindral {

/// Base of the versioned records.  The envelope on the wire is the version
/// byte, the body's length as a vi32, then the body, so that a reader checks
/// the version and never reads past the body.
///
/// There is no virtual destructor: a record is never deleted through a
/// Serializable pointer.
class Serializable {
public:
  /// The whole envelope's length.
  virtual size_t encoded_length() const;

  /// Writes the envelope and the body.
  virtual void encode(uint8_t** bufp) const;

  /// Reads an envelope: refuses a version above encoding_version(), decodes
  /// the body within its length, and skips an unread tail of the body.
  virtual void decode(const uint8_t** bufp, size_t* remainp);

protected:
  Serializable() = default;
  Serializable(const Serializable&) = default;
  Serializable& operator=(const Serializable&) = default;
  ~Serializable() = default;

  virtual uint8_t encoding_version() const = 0;

  /// The body's length.
  virtual size_t encoded_length_internal() const = 0;

  /// Writes exactly encoded_length_internal() bytes of body.
  virtual void encode_internal(uint8_t** bufp) const = 0;

  /// Reads a body of the given version.
  virtual void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) = 0;
};

} // namespace Cindral
