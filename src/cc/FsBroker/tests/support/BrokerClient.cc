/*
 * Encodes broker requests onto one TCP socket and cuts the byte stream that comes back into
 * responses. The named operations (open, append, pread and so on) go through call(), which pairs
 * one send_request() with one receive(); a pipelining test uses these two directly and matches
 * answers by id. Sending ends in write_all(), while receiving draws on fill(), which keeps unread
 * bytes in m_in between m_in_start and m_in_end. connect() must come first, since m_sd is -1
 * without a connection.
 */
#include "FsBroker/tests/support/BrokerClient.h"

#include "Common/Exception.h"
#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Parameters/Append.h"
#include "FsBroker/Lib/Request/Parameters/Close.h"
#include "FsBroker/Lib/Request/Parameters/Create.h"
#include "FsBroker/Lib/Request/Parameters/Exists.h"
#include "FsBroker/Lib/Request/Parameters/Length.h"
#include "FsBroker/Lib/Request/Parameters/Mkdirs.h"
#include "FsBroker/Lib/Request/Parameters/Open.h"
#include "FsBroker/Lib/Request/Parameters/Pread.h"
#include "FsBroker/Lib/Request/Parameters/Read.h"
#include "FsBroker/Lib/Request/Parameters/Remove.h"
#include "FsBroker/Lib/Response/Parameters/Append.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Cindral::FsBroker::Test {

namespace Req = Lib::Request::Parameters;
namespace Resp = Lib::Response::Parameters;
using Lib::Protocol;

namespace {

// Bounds the stack buffer in which send_request() encodes the header and the record; a longer
// record is refused before anything is written.
constexpr size_t MAX_RECORD = 64 * 1024;

} // namespace

BrokerClient::~BrokerClient() {
  close();
}

// Drops an existing connection first, so one client can be reconnected. Request ids are not
// restarted and go on counting across connections.
void BrokerClient::connect(uint16_t port) {
  close();
  int sd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sd < 0)
    throw BrokerClientError(String("socket: ") + strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    // Saved because closing the socket may overwrite errno before the message is built.
    int error = errno;
    ::close(sd);
    throw BrokerClientError(String("connect: ") + strerror(error));
  }
  // Without this, the kernel could hold back a small request until earlier data is acknowledged,
  // which would delay pipelined requests.
  int one = 1;
  setsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Set only once the connection stands, so a failed connect leaves the client unconnected.
  m_sd = sd;
  m_in.resize(m_buffer_size);
  // Bytes left over from an earlier connection must not be taken for the start of a new response.
  m_in_start = m_in_end = 0;
}

void BrokerClient::close() {
  if (m_sd >= 0) {
    ::close(m_sd);
    m_sd = -1;
  }
}

size_t BrokerClient::bytes_waiting() const {
  int queued = 0;
  if (m_sd >= 0)
    ioctl(m_sd, FIONREAD, &queued);
  return static_cast<size_t>(queued) + (m_in_end - m_in_start);
}

void BrokerClient::reset() {
  if (m_sd >= 0) {
    // Lingering switched on with a time of zero makes close() discard unsent data and send a reset
    // instead of the normal end of stream.
    linger lin{1, 0};
    setsockopt(m_sd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    close();
  }
}

// Writes everything or returns false, in which case part of the bytes may already have gone out.
// Takes at most four pieces, the size of the local copy, which is needed because partial writes
// move the pieces' start and length.
bool BrokerClient::write_all(const struct iovec* iov_in, int count) {
  if (m_sd < 0)
    return false;
  iovec iov[4];
  memcpy(iov, iov_in, count * sizeof(iovec));
  iovec* cur = iov;
  while (count > 0) {
    ssize_t n = ::writev(m_sd, cur, count);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    // Skips the pieces that went out whole, then trims the one cut in the middle. With pieces of
    // 50 and 100 bytes and n = 70, the first is dropped, n becomes 20, and the second continues at
    // byte 20 with 80 left.
    while (count > 0 && static_cast<size_t>(n) >= cur->iov_len) {
      n -= cur->iov_len;
      ++cur;
      --count;
    }
    if (count > 0) {
      cur->iov_base = static_cast<uint8_t*>(cur->iov_base) + n;
      cur->iov_len -= n;
    }
  }
  return true;
}

bool BrokerClient::send_bytes(const void* data, size_t len) {
  iovec iov{const_cast<void*>(data), len};
  return write_all(&iov, 1);
}

// The header's total length counts data_len although no such data is appended, so a caller can
// announce data and then decide what really follows. With 60 bytes of header and record and
// data_len 10, it announces 70 and returns 60.
std::vector<uint8_t> request_bytes(uint64_t command, const Serializable* record, uint32_t id,
                                   uint32_t gid, size_t data_len) {
  size_t record_len = record ? record->encoded_length() : 0;
  std::vector<uint8_t> bytes(CommHeader::FIXED_LENGTH + record_len);
  CommHeader header(command);
  header.flags = CommHeader::FLAG_REQUEST;
  header.id = id;
  header.gid = gid;
  header.total_len = static_cast<uint32_t>(bytes.size() + data_len);
  uint8_t* p = bytes.data();
  header.encode(&p);
  if (record)
    record->encode(&p);
  return bytes;
}

uint32_t BrokerClient::send_request(uint64_t command, const Serializable* record, const void* data,
                                    size_t data_len, uint32_t gid, uint16_t alignment,
                                    uint16_t extra_flags) {
  uint8_t head[CommHeader::FIXED_LENGTH + MAX_RECORD];
  size_t record_len = record ? record->encoded_length() : 0;
  if (record_len > MAX_RECORD)
    throw BrokerClientError("request record too long");
  // The record is filled up to the alignment, not to a multiple of it: a record of 30 bytes with
  // alignment 512 gets 482 bytes, one of 600 gets none.
  size_t padding = 0;
  if (alignment && alignment > record_len)
    padding = alignment - record_len;
  std::vector<uint8_t> pad(padding, 0);

  CommHeader header(command);
  header.flags = CommHeader::FLAG_REQUEST | extra_flags;
  header.id = m_next_id++;
  // Id 0 is skipped when the counter wraps around.
  if (m_next_id == 0)
    m_next_id = 1;
  header.gid = gid;
  header.alignment = alignment;
  // Must cover every piece written below, padding included, because the length is how the receiver
  // finds the end of the message.
  header.total_len =
      static_cast<uint32_t>(CommHeader::FIXED_LENGTH + record_len + padding + data_len);
  uint8_t* p = head;
  header.encode(&p);
  if (record)
    record->encode(&p);

  iovec iov[3];
  int count = 0;
  // Encoding moved p past the header and the record, so the distance from head is the length of
  // both.
  iov[count++] = {head, static_cast<size_t>(p - head)};
  if (padding)
    iov[count++] = {pad.data(), padding};
  if (data_len)
    iov[count++] = {const_cast<void*>(data), data_len};
  if (!write_all(iov, count))
    throw BrokerClientError(String("send: ") + strerror(errno));
  return header.id;
}

// Makes at least `wanted` unread bytes available from m_in_start on, and may read beyond them into
// later responses. It may move or reallocate the buffer, so pointers into m_in do not survive a
// call. The time-out applies to each wait for more data, not to the whole call.
bool BrokerClient::fill(size_t wanted, int timeout_ms) {
  while (m_in_end - m_in_start < wanted) {
    // Moves the unread bytes to the front when the message would not fit behind m_in_start, and
    // grows the buffer only if it is too small even then. In a buffer of 1000 with start 900, end
    // 950 and wanted 200, the 50 bytes move to 0 and no growth is needed. Afterwards there is room
    // behind m_in_end, so recv() is not asked for zero bytes and a result of 0 means end of
    // stream.
    if (m_in.size() - m_in_start < wanted) {
      memmove(m_in.data(), m_in.data() + m_in_start, m_in_end - m_in_start);
      m_in_end -= m_in_start;
      m_in_start = 0;
      if (m_in.size() < wanted)
        m_in.resize(wanted);
    }
    ssize_t n = ::recv(m_sd, m_in.data() + m_in_end, m_in.size() - m_in_end, MSG_DONTWAIT);
    if (n > 0) {
      m_in_end += n;
      continue;
    }
    if (n == 0)
      return false;
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN)
      return false;
    pollfd pfd{m_sd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, timeout_ms);
    if (ready == 0)
      return false;
    if (ready < 0 && errno != EINTR)
      return false;
  }
  return true;
}

// Fetches a message in three steps, each telling how much the next needs: the fixed header, the
// full header, then the total length. Nothing is consumed until the message is complete, so after
// a time-out a later call resumes with the bytes already buffered.
bool BrokerClient::receive(BrokerResponse& response, int timeout_ms) {
  if (m_sd < 0)
    return false;
  if (!fill(CommHeader::FIXED_LENGTH, timeout_ms))
    return false;
  // The second byte of a message holds the length of its header.
  size_t header_len = m_in[m_in_start + 1];
  if (header_len < CommHeader::FIXED_LENGTH)
    throw BrokerClientError("response header length below 38");
  if (!fill(header_len, timeout_ms))
    return false;
  const uint8_t* p = m_in.data() + m_in_start;
  size_t remain = header_len;
  try {
    response.header.decode(&p, &remain);
  } catch (const Exception& e) {
    throw BrokerClientError(String("bad response header: ") + e.what());
  }
  // Guards the payload range below, whose end would otherwise lie before its start.
  if (response.header.total_len < header_len)
    throw BrokerClientError("response shorter than its header");
  size_t total = response.header.total_len;
  if (!fill(total, timeout_ms))
    return false;
  // Taken afresh, because the last fill() may have moved the buffer.
  const uint8_t* message = m_in.data() + m_in_start;
  response.assign(response.header, message + header_len, message + total);
  m_in_start += total;
  if (m_in_start == m_in_end)
    m_in_start = m_in_end = 0;
  return true;
}

// Expects no other answer to be outstanding: the next response must carry this request's id, so
// pipelined answers have to be collected beforehand.
void BrokerClient::call(BrokerResponse& response, uint64_t command, const Serializable* record,
                        const void* data, size_t data_len, uint32_t gid) {
  uint32_t id = send_request(command, record, data, data_len, gid);
  if (!receive(response))
    throw BrokerClientError("no response to command " + std::to_string(command));
  if (response.header.id != id)
    throw BrokerClientError("response to another request");
}

BrokerResponse BrokerClient::call(uint64_t command, const Serializable& record,
                                  const std::string& extra) {
  BrokerResponse response;
  call(response, command, &record, extra.data(), extra.size());
  return response;
}

bool BrokerClient::wait_closed(int timeout_ms) {
  if (m_sd < 0)
    return true;
  pollfd pfd{m_sd, POLLIN, 0};
  if (::poll(&pfd, 1, timeout_ms) <= 0)
    return false;
  uint8_t byte;
  ssize_t n = ::recv(m_sd, &byte, 1, MSG_DONTWAIT);
  // End of stream and errors such as a reset count as closed; a byte received means the broker
  // sent something instead.
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

int32_t BrokerClient::open(const String& name, int32_t* fd) {
  BrokerResponse response = call(Protocol::COMMAND_OPEN, Req::Open(name.c_str(), 0, 0));
  if (response.error() == 0)
    *fd = response.fd();
  return response.error();
}

int32_t BrokerClient::create(const String& name, bool overwrite, int32_t* fd) {
  BrokerResponse response =
      call(Protocol::COMMAND_CREATE, Req::Create(name.c_str(), overwrite ? 2 : 0, 0, 0, 0));
  if (response.error() == 0)
    *fd = response.fd();
  return response.error();
}

int32_t BrokerClient::close_file(int32_t fd) {
  return call(Protocol::COMMAND_CLOSE, Req::Close(fd)).error();
}

// The data travels behind the record. An answer without error that reports fewer or more bytes
// than `len` throws, so on a return of 0 the whole block was acknowledged and `offset` is set.
int32_t BrokerClient::append(int32_t fd, const void* data, uint32_t len, bool sync,
                             uint64_t* offset, uint32_t gid) {
  Req::Append record(fd, len, sync);
  BrokerResponse response;
  call(response, Protocol::COMMAND_APPEND, &record, data, len, gid);
  if (response.error() == 0) {
    Resp::Append result = response.appended();
    if (result.get_amount() != len)
      throw BrokerClientError("short append");
    *offset = result.get_offset();
  }
  return response.error();
}

int32_t BrokerClient::pread(int32_t fd, uint64_t offset, uint32_t amount,
                            std::vector<uint8_t>& data) {
  BrokerResponse response = call(Protocol::COMMAND_PREAD, Req::Pread(fd, offset, amount, false));
  if (response.error() == 0) {
    std::string bytes = response.data();
    data.assign(bytes.begin(), bytes.end());
  }
  return response.error();
}

// Names no position in the request; the answer reports in `offset` where the bytes came from. On
// an error neither output is touched.
int32_t BrokerClient::read(int32_t fd, uint32_t amount, std::vector<uint8_t>& data,
                           uint64_t* offset) {
  BrokerResponse response = call(Protocol::COMMAND_READ, Req::Read(fd, amount));
  if (response.error() == 0) {
    std::string bytes = response.data();
    data.assign(bytes.begin(), bytes.end());
    *offset = response.offset();
  }
  return response.error();
}

int32_t BrokerClient::length(const String& name, uint64_t* length) {
  BrokerResponse response = call(Protocol::COMMAND_LENGTH, Req::Length(name.c_str(), false));
  if (response.error() == 0)
    *length = response.length();
  return response.error();
}

int32_t BrokerClient::exists(const String& name, bool* exists) {
  BrokerResponse response = call(Protocol::COMMAND_EXISTS, Req::Exists(name.c_str()));
  if (response.error() == 0)
    *exists = response.exists();
  return response.error();
}

int32_t BrokerClient::mkdirs(const String& name) {
  return call(Protocol::COMMAND_MKDIRS, Req::Mkdirs(name.c_str())).error();
}

int32_t BrokerClient::remove(const String& name) {
  return call(Protocol::COMMAND_REMOVE, Req::Remove(name.c_str())).error();
}

// Sends a bare header, as this command gets no record.
int32_t BrokerClient::status() {
  BrokerResponse response;
  call(response, Protocol::COMMAND_STATUS, nullptr);
  return response.error();
}

} // namespace Cindral::FsBroker::Test
