/*
 * Carries the path of an Exists request between its C-string constructor and the wire; the
 * encoding overrides are private, so they are reached through Serializable.
 */
#pragma once

#include "Common/Serializable.h"
#include "Common/String.h"

#include <cstddef>
#include <cstdint>

namespace Cindral::FsBroker::Lib::Request::Parameters {

/// Exists request parameters.
class Exists final : public Serializable {
public:
  Exists() = default;
  Exists(const char* fname) : m_fname(fname) {}

  // Points into m_fname, so the pointer must not be used after a decode replaces the name or the
  // object is destroyed.
  const char* get_fname() const { return m_fname.c_str(); }

private:
  uint8_t encoding_version() const override;
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

  String m_fname;
};

} // namespace Cindral::FsBroker::Lib::Request::Parameters
