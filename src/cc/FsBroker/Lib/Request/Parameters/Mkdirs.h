/*
 * Carries the directory name of a Mkdirs request, set from a C string or filled in by decoding.
 */
#pragma once

#include "Common/Serializable.h"
#include "Common/String.h"

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace Cindral::FsBroker::Lib::Request::Parameters {

/// Mkdirs request parameters.
class Mkdirs final : public Serializable {
public:
  Mkdirs() = default;
  Mkdirs(const char* dirname) : m_dirname(dirname) {}

  // The pointer belongs to m_dirname and is good only while this object lives and the name is
  // unchanged, so copy the text to keep it longer.
  const char* get_dirname() const { return m_dirname.c_str(); }

private:
  uint8_t encoding_version() const override { return 1; }
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

  /// The body's fields, in the order they are written.
  template <typename Self>
  static auto fields(Self& self) {
    return std::tie(self.m_dirname);
  }

  String m_dirname;
};

} // namespace Cindral::FsBroker::Lib::Request::Parameters
