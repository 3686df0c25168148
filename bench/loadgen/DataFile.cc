/*
 * Creates the data file through a broker session on a connection of its own: first the directory,
 * then the file, then its contents in appends, then the close. The bytes come from a generator
 * with a fixed seed, so they do not vary from run to run.
 */
#include "DataFile.h"

#include "BrokerSession.h"

#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Parameters/Append.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace Cindral::FsBroker::LoadGen {

void DataFile::write(const LoadOptions& o) {
  Connection connection(o.read_buffer, 4, BrokerSession::prefix_bytes(o.file.size()));
  if (int error = connection.connect(o.port))
    throw std::runtime_error(std::string("connect: ") + strerror(error));
  BrokerSession session(connection);
  // A file directly under the root, or a name without a slash, has no directory to create.
  auto slash = o.file.rfind('/');
  if (slash != std::string::npos && slash > 0)
    session.mkdirs(o.file.substr(0, slash));
  int32_t fd = session.create(o.file);
  std::vector<uint8_t> block(1 << 20);
  uint64_t x = 42;
  for (uint64_t done = 0; done < o.file_size; done += block.size()) {
    for (size_t i = 0; i + 8 <= block.size(); i += 8) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      memcpy(&block[i], &x, 8);
    }
    // The last append may be shorter: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
    auto length = static_cast<uint32_t>(std::min<uint64_t>(block.size(), o.file_size - done));
    Lib::Request::Parameters::Append record(static_cast<uint32_t>(fd), length, false);
    session.call(Lib::Protocol::COMMAND_APPEND, record, 0, block.data(), length);
  }
  session.close(fd);
}

} // namespace Cindral::FsBroker::LoadGen
