#pragma once

#include "Common/FilesystemDirent.h"
#include "Common/Serializable.h"

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

namespace Cindral::FsBroker::Lib::Response::Parameters {

/// Readdir response parameters: the directory listing, each entry in its own envelope.
class Readdir final : public Serializable {
public:
  Readdir() = default;
  explicit Readdir(const std::vector<FilesystemDirent>& listing) : m_listing(listing) {}

  /// Listing decoded so far; decoding appends to what the vector already holds.
  std::vector<FilesystemDirent>& get_listing() { return m_listing; }
  const std::vector<FilesystemDirent>& get_listing() const { return m_listing; }

private:
  uint8_t encoding_version() const override { return 1; }
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

  /// The body's fields, in the order they are written.
  template <typename Self>
  static auto fields(Self& self) {
    return std::tie(self.m_listing);
  }

  std::vector<FilesystemDirent> m_listing;
};

} // namespace Cindral::FsBroker::Lib::Response::Parameters
