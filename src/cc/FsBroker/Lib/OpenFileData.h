#pragma once

#include "Common/ReferenceCount.h"

#include <boost/intrusive_ptr.hpp>

#include <netinet/in.h>

namespace Cindral::FsBroker::Lib {

/// An open file of the broker. A back end derives its own record from this one; the record's
/// destructor closes the file, so a file stays open as long as anything holds its record.
class OpenFileData : public ReferenceCount {
public:
  ~OpenFileData() override {}

  /// Peer address of the client connection whose request opened the file.
  sockaddr_in addr{};
};

using OpenFileDataPtr = boost::intrusive_ptr<OpenFileData>;

} // namespace Cindral::FsBroker::Lib
