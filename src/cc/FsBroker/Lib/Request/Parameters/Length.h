/*
 * Holds a path and an accuracy flag for a Length request, and names them once in fields() for the
 * codec calls that size, write and read the body.
 */
#pragma once

#include "Common/Serializable.h"
#include "Common/String.h"

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace Cindral::FsBroker::Lib::Request::Parameters {

/// Length request parameters.
class Length final : public Serializable {
public:
  Length() = default;
  Length(const char* fname, bool accurate) : m_fname(fname), m_accurate(accurate) {}

  const char* get_fname() const { return m_fname.c_str(); }
  bool get_accurate() const { return m_accurate; }

private:
  uint8_t encoding_version() const override { return 1; }
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

  /// The body's fields, in the order they are written.
  template <typename Self>
  static auto fields(Self& self) {
    // std::tie yields references, so decoding writes straight into the members; called from a
    // const method, Self deduces as const and the references are read-only.
    return std::tie(self.m_fname, self.m_accurate);
  }

  String m_fname;
  bool m_accurate{false};
};

} // namespace Cindral::FsBroker::Lib::Request::Parameters
