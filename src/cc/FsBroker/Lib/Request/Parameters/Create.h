/*
 * Holds what a CREATE request asks for, filled by the constructor or by decoding into a
 * default-made record, and read back through the getters.
 */
#pragma once

#include "Common/Serializable.h"
#include "Common/String.h"

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace Cindral::FsBroker::Lib::Request::Parameters {

/// Create request parameters: create a file for writing.
class Create final : public Serializable {
public:
  Create() = default;
  Create(const char* fname, uint32_t flags, int32_t bufsz, int32_t replication, int64_t blksz)
      : m_fname(fname), m_flags(flags), m_bufsz(bufsz), m_replication(replication), m_blksz(blksz) {
  }

  // The pointer leads into m_fname, so it holds only while this record lives and is not decoded
  // again.
  const char* get_fname() const { return m_fname.c_str(); }
  uint32_t get_flags() const { return m_flags; }
  int32_t get_bufsz() const { return m_bufsz; }
  // Kept at 32 bits as in the encoded record; the CREATE handler narrows it to int16_t for the
  // broker.
  int32_t get_replication() const { return m_replication; }
  int64_t get_blksz() const { return m_blksz; }

private:
  uint8_t encoding_version() const override { return 1; }
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

  /// The body's fields, in the order they are written.
  template <typename Self>
  static auto fields(Self& self) {
    return std::tie(self.m_flags, self.m_bufsz, self.m_replication, self.m_blksz, self.m_fname);
  }

  // Declared first but encoded last, after the fixed-size fields.
  String m_fname;
  uint32_t m_flags{0};
  int32_t m_bufsz{0};
  int32_t m_replication{0};
  int64_t m_blksz{0};
};

} // namespace Cindral::FsBroker::Lib::Request::Parameters
