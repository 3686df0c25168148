/*
 * Keeps one connection busy with one broker operation. `prepare` connects and opens or creates the
 * file, `refill` tops the requests in flight up to the depth, `answered` sorts each answer by its
 * slot's tag and tells whether it counts, and `finish` removes the file that appends wrote.
 * `refill` and `answered` steer each other through shared state: a short read asks for a SEEK, and
 * a full file stops the appends until the answer to a CREATE brings a new descriptor.
 */
#include "BrokerWorkload.h"

#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Parameters/Append.h"
#include "FsBroker/Lib/Request/Parameters/Close.h"
#include "FsBroker/Lib/Request/Parameters/Create.h"
#include "FsBroker/Lib/Request/Parameters/Pread.h"
#include "FsBroker/Lib/Request/Parameters/Read.h"
#include "FsBroker/Lib/Request/Parameters/Remove.h"
#include "FsBroker/Lib/Request/Parameters/Seek.h"

#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace Cindral::FsBroker::LoadGen {

namespace {

using Lib::Protocol;
namespace Req = Lib::Request::Parameters;

constexpr uint64_t ALIGN = 4096;
/// The directory of the files that appends write.
const std::string APPEND_DIR = "/loadgen";

/// Slots beyond the depth, for the SEEK of a read or the CLOSE, REMOVE and CREATE of a
/// replacement.
constexpr uint32_t EXTRA_SLOTS = 3;

} // namespace

// The 64 bytes added to the path length make room for the append file's name, which can be longer
// than `options.file`. The group is the index plus one and so not 0, which would mean ungrouped.
// The index also goes into the seed, so connections read different sequences of offsets.
BrokerWorkload::BrokerWorkload(const LoadOptions& options, int index,
                               const std::vector<uint8_t>& data)
    : Workload(options.read_buffer, static_cast<uint32_t>(options.depth) + EXTRA_SLOTS,
               BrokerSession::prefix_bytes(options.file.size() + 64)),
      m_options(options), m_op(op_of(options.op)), m_session(m_connection), m_data(data),
      m_gid(static_cast<uint32_t>(index) + 1),
      m_random(0x9E3779B97F4A7C15ull * (static_cast<uint64_t>(index) + 1)),
      m_exists(options.file.c_str()), m_length(options.file.c_str(), false) {
  // The process id and the index keep the names of concurrent processes and connections apart.
  if (m_op == Op::APPEND)
    m_own = APPEND_DIR + "/append-" + std::to_string(getpid()) + "-" + std::to_string(index);
}

BrokerWorkload::Op BrokerWorkload::op_of(const std::string& name) {
  if (name == "pread")
    return Op::PREAD;
  if (name == "read")
    return Op::READ;
  if (name == "append")
    return Op::APPEND;
  if (name == "exists")
    return Op::EXISTS;
  if (name == "length")
    return Op::LENGTH;
  throw std::invalid_argument("no broker operation " + name);
}

// The state only moves by a fixed odd step; the mixing works on a copy, so the sequence does not
// depend on the mixed output.
uint64_t BrokerWorkload::next_random() {
  // splitmix64
  uint64_t z = (m_random += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void BrokerWorkload::prepare() {
  if (int error = m_connection.connect(m_options.port))
    throw std::runtime_error(std::string("connect: ") + strerror(error));
  if (reads()) {
    m_fd = m_session.open(m_options.file);
    uint64_t file_size = m_session.length(m_options.file);
    // Counts the aligned offsets at which a full block fits: a 1 MiB file and 64 KiB blocks give
    // 983040 / 4096 + 1 = 241, the last block ending at the end of the file. A file no larger than
    // a block gives 1, so that the subtraction can't wrap and the modulo in `refill` never divides
    // by zero.
    m_slots = file_size > m_options.size ? (file_size - m_options.size) / ALIGN + 1 : 1;
  } else if (m_op == Op::APPEND) {
    m_session.mkdirs(APPEND_DIR);
    m_fd = m_session.create(m_own, m_gid);
  }
}

void BrokerWorkload::refill(uint64_t now) {
  const auto depth = static_cast<uint32_t>(m_options.depth);
  const uint32_t fd = static_cast<uint32_t>(m_fd);
  if (m_op == Op::APPEND) {
    if (m_written >= m_options.rotate) {
      // Replace the file once the appends in flight are answered; the group keeps the CLOSE,
      // the REMOVE and the CREATE in order. Removing it first, as the relay and the write loop
      // do, lets its data go without being written back, where a truncation would flush it.
      if (!m_replacing && m_connection.in_flight() == 0) {
        // The CLOSE tag serves the REMOVE as well, since `answered` ignores both answers; only the
        // CREATE's matters.
        m_session.send(Protocol::COMMAND_CLOSE, Req::Close(fd), CLOSE, now, m_gid);
        m_session.send(Protocol::COMMAND_REMOVE, Req::Remove(m_own.c_str()), CLOSE, now, m_gid);
        m_session.send(Protocol::COMMAND_CREATE, Req::Create(m_own.c_str(), 2, 0, 0, 0), CREATE,
                       now, m_gid);
        m_replacing = true;
      }
      // `m_written` stays at the limit until the CREATE is answered, so no append goes out with
      // the old descriptor.
      return;
    }
    // Bytes are counted when sent, not when answered, so appends in flight can't overrun the limit
    // by more than part of one block: with a limit of 100 and blocks of 30, four appends go out
    // and the file ends at 120.
    while (m_connection.in_flight() < depth && m_written < m_options.rotate) {
      m_session.send(Protocol::COMMAND_APPEND, Req::Append(fd, m_options.size, m_options.sync),
                     MEASURED, now, m_gid, m_data.data(), m_options.size);
      m_written += m_options.size;
    }
    return;
  }
  while (m_connection.in_flight() < depth) {
    if (m_op == Op::PREAD) {
      Req::Pread record(fd, (next_random() % m_slots) * ALIGN, m_options.size, false);
      m_session.send(Protocol::COMMAND_PREAD, record, MEASURED, now);
    } else if (m_op == Op::READ) {
      if (m_rewind) {
        // The SEEK shares the group of the READ sent after it, so the broker runs it first. The
        // pair can take the connection one past the depth, which the extra slots allow for.
        m_session.send(Protocol::COMMAND_SEEK, Req::Seek(fd, 0), SEEK, now, m_gid);
        m_rewind = false;
      }
      m_session.send(Protocol::COMMAND_READ, Req::Read(fd, m_options.size), MEASURED, now, m_gid);
    } else if (m_op == Op::EXISTS) {
      m_session.send(Protocol::COMMAND_EXISTS, m_exists, MEASURED, now);
    } else {
      m_session.send(Protocol::COMMAND_LENGTH, m_length, MEASURED, now);
    }
  }
}

bool BrokerWorkload::answered(const Answer& answer, const Connection::Slot& slot, uint64_t& bytes) {
  switch (slot.tag) {
  case CREATE:
    // Until this answer `m_fd` names the closed file; the three fields change together so that the
    // next `refill` appends to the new one.
    m_fd = static_cast<int32_t>(answer.value);
    m_written = 0;
    m_replacing = false;
    return false;
  case MEASURED:
    break;
  // Answers to SEEK, CLOSE and REMOVE are not measured.
  default:
    return false;
  }
  if (reads()) {
    // Only sequential reads rewind; a short PREAD needs nothing, as each one carries its own
    // offset.
    bytes = answer.data;
    if (m_op == Op::READ && answer.data < m_options.size)
      m_rewind = true;
    return answer.data > 0; // a read at the end of the file does not count
  }
  if (m_op == Op::APPEND) {
    // `refill` has already counted the full block, so a smaller amount would put `m_written` out
    // of step with the file.
    if (answer.value != m_options.size)
      throw std::runtime_error("APPEND answered an amount of " + std::to_string(answer.value));
    bytes = m_options.size;
  }
  return true;
}

void BrokerWorkload::finish() {
  // A descriptor of -1 means that no file was created. Both calls take the next answer as their
  // own, so no request may be in flight by now.
  if (m_op == Op::APPEND && m_fd >= 0) {
    m_session.close(m_fd, m_gid);
    m_session.remove(m_own, m_gid);
  }
}

} // namespace Cindral::FsBroker::LoadGen
