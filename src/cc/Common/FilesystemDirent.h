#pragma once

#include "Common/Serializable.h"
#include "Common/String.h"

#include <cstdint>
#include <ctime>

namespace Cindral {

/// One directory entry of a file-system listing, known to clients as
/// `Filesystem::Dirent`.
class FilesystemDirent final : public Serializable {
public:
  FilesystemDirent() = default;
  FilesystemDirent(const String& name, uint64_t length, time_t last_modification_time, bool is_dir)
      : name(name), length(length), last_modification_time(last_modification_time), is_dir(is_dir) {
  }

  /// The entry's name (last path component).
  String name;
  /// The file's length in bytes.
  uint64_t length = 0;
  /// Seconds since the epoch; only the low 32 bits travel on the wire.
  time_t last_modification_time = 0;
  bool is_dir = false;

protected:
  uint8_t encoding_version() const override { return 1; }
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;
};

} // namespace Cindral
