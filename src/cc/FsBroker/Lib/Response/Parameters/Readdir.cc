#include "FsBroker/Lib/Response/Parameters/Readdir.h"

#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Response::Parameters {

namespace {

/// Smallest envelope an entry can take: version, body length and a body of an empty name
/// (two bytes), the length (eight), the time (four) and the directory flag (one).
constexpr size_t MIN_ENTRY_LENGTH = 17;

} // namespace

uint8_t Readdir::encoding_version() const {
  return 1;
}

size_t Readdir::encoded_length_internal() const {
  size_t length = 4;
  for (const auto& entry : m_listing)
    length += entry.encoded_length();
  return length;
}

void Readdir::encode_internal(uint8_t** bufp) const {
  Serialization::encode_i32(bufp, static_cast<uint32_t>(m_listing.size()));
  for (const auto& entry : m_listing)
    entry.encode(bufp);
}

void Readdir::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  int32_t count = static_cast<int32_t>(Serialization::decode_i32(bufp, remainp));
  // The count comes from the peer: refuse one that the rest of the body cannot hold
  // before reserving room for it.
  uint64_t needed = static_cast<uint64_t>(static_cast<uint32_t>(count)) * MIN_ENTRY_LENGTH;
  if (count < 0 || needed > *remainp)
    CINDRAL_THROWF(Error::SERIALIZATION_INPUT_OVERRUN, "Need %lu bytes but only %lu remain",
                   static_cast<unsigned long>(needed), static_cast<unsigned long>(*remainp));
  m_listing.reserve(m_listing.size() + static_cast<size_t>(count));
  FilesystemDirent entry;
  for (int32_t i = 0; i < count; ++i) {
    entry.decode(bufp, remainp);
    m_listing.push_back(entry);
  }
}

} // namespace Cindral::FsBroker::Lib::Response::Parameters
