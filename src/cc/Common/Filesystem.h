#pragma once

#include "AsyncComm/Event.h"
#include "Common/FilesystemDirent.h"
#include "Common/String.h"

#include <vector>

namespace Cindral {

/// Client side of a file system served by a broker: decoders that turn a response event into
/// a result or an exception, and path helpers.
class Filesystem {
public:
  using Dirent = FilesystemDirent;

  virtual ~Filesystem() = default;

  /// The error code at the start of a response's payload.
  static int decode_response(EventPtr& event);

  /// Decodes [i32 error code][i8 answer]. A nonzero code is thrown with an empty message.
  virtual bool decode_response_exists(EventPtr& event);

  /// Decodes [i32 error code][i32 count][count entry envelopes] into `listing`, which is
  /// cleared first. A nonzero code is thrown with an empty message; entries decoded before a
  /// short payload runs out stay in `listing`.
  virtual void decode_response_readdir(EventPtr& event, std::vector<Dirent>& listing);

  /// The parent of `name`: "." when it has no separator, the separator alone for the root.
  static String dirname(String name, char separator = '/');

  /// The last component of `name`.
  static String basename(String name, char separator = '/');
};

} // namespace Cindral
