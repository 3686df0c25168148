/*
 * Carries the name, flags and buffer size of an Open request; a default-constructed object has an
 * empty name and zeros until it is decoded into.
 */
#pragma once

#include "Common/Serializable.h"
#include "Common/String.h"

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace Cindral::FsBroker::Lib::Request::Parameters {

/// Open request parameters: open an existing file for reading.
class Open final : public Serializable {
public:
  Open() = default;
  Open(const char* fname, uint32_t flags, uint32_t bufsz)
      : m_fname(fname), m_flags(flags), m_bufsz(bufsz) {}

  // Borrowed from m_fname: decoding into this object or destroying it can leave the pointer
  // dangling.
  const char* get_fname() const { return m_fname.c_str(); }
  uint32_t get_flags() const { return m_flags; }
  uint32_t get_bufsz() const { return m_bufsz; }

private:
  uint8_t encoding_version() const override { return 1; }
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

  /// The body's fields, in the order they are written.
  template <typename Self>
  static auto fields(Self& self) {
    // The wire order puts the name last, unlike the constructor and the member declarations, which
    // start with it.
    return std::tie(self.m_flags, self.m_bufsz, self.m_fname);
  }

  String m_fname;
  uint32_t m_flags{0};
  uint32_t m_bufsz{0};
};

} // namespace Cindral::FsBroker::Lib::Request::Parameters
